#pragma once
// A byte stream for the media layer over an engine reader, so that data in
// memory, in archives or in embedded resources can be decoded. Reads may be
// made directly or queued (BeginRead/EndRead) for the stream's own worker
// thread, which completes them in order and calls the caller back.
//
// The reader is not owned and must outlive the stream. The position lock
// guards the position and every use of the reader; the queue lock guards the
// request lists; the two are never held together.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/IReader.hpp"
#include "platform/media/Media.hpp"

namespace pex {

class ReaderStream final : public platform::media::IByteStream {
public:
    using HRESULT = platform::media::HRESULT;

    // A queued read; the token BeginRead's callback receives and EndRead takes.
    struct AsyncResult;
    using AsyncCallback = std::function<void(AsyncResult*)>;

    explicit ReaderStream(IReader& reader);
    ~ReaderStream() override;
    ReaderStream(const ReaderStream&) = delete;
    ReaderStream& operator=(const ReaderStream&) = delete;

    // Starts the worker that serves BeginRead; E_ABORT when the reader is not open.
    HRESULT startWorker();

    // 5 (readable and seekable), or E_HANDLE when the reader is not open.
    HRESULT GetCapabilities(uint32_t* capabilities) override;
    HRESULT GetLength(uint64_t* length) override;
    HRESULT SetLength(uint64_t length);
    HRESULT GetCurrentPosition(uint64_t* position);
    // Clamped to the size.
    HRESULT SetCurrentPosition(uint64_t position);
    HRESULT IsEndOfStream(bool* endOfStream);
    HRESULT Read(uint8_t* buffer, uint32_t count, uint32_t* read) override;
    HRESULT Write(const uint8_t* buffer, uint32_t count, uint32_t* written);
    HRESULT Flush();
    // From the beginning or the current position, clamped to 0 .. size.
    HRESULT Seek(platform::media::SeekOrigin origin, int64_t offset, uint32_t flags, uint64_t* position) override;

    // Queues a read at the current position; the worker reads it and calls
    // `callback` (on the worker thread), after which EndRead gives the count.
    HRESULT BeginRead(uint8_t* buffer, uint32_t count, AsyncCallback callback);
    // E_FAIL when `result` is not a completed read of this stream.
    HRESULT EndRead(AsyncResult* result, uint32_t* read);

    // Stops the worker and discards every request; the position goes back to 0.
    HRESULT Close();

private:
    void work();
    uint64_t size() const;

    IReader& reader_;
    std::mutex positionMutex_;
    uint64_t position_ = 0;

    std::mutex queueMutex_;
    std::condition_variable wake_;
    bool signalled_ = false;
    bool closing_ = false;  // Close asks the worker to end
    std::list<std::unique_ptr<AsyncResult>> pending_;
    std::list<std::unique_ptr<AsyncResult>> completed_;
    std::thread worker_;
};

}  // namespace pex
