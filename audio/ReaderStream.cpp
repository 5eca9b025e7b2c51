/*
 * Serves reads of an engine reader directly and through a queue, with one stream position shared
 * by both. BeginRead puts a request holding the current position in pending_; the worker fills its
 * buffer, moves it to completed_ and calls back with its address, and EndRead takes it out. Queued
 * requests wait until startWorker has been called. After Close, startWorker can start a new
 * worker.
 */
#include "audio/ReaderStream.hpp"

#include <algorithm>

namespace pex {

namespace media = platform::media;
using HRESULT = media::HRESULT;

// Owned by one of the two lists, or by the worker while it reads. Its address is the token, which
// is no longer valid once EndRead or Close removes the request.
struct ReaderStream::AsyncResult {
    AsyncCallback callback;
    uint8_t* buffer = nullptr;
    uint32_t requested = 0;
    uint32_t read = 0;
    uint64_t position = 0;
};

ReaderStream::ReaderStream(IReader& reader) : reader_(reader) {}

// The worker uses the members, and destroying a std::thread that is still joinable ends the
// process, so it is joined first.
ReaderStream::~ReaderStream() { Close(); }

// A negative reader size counts as 0. Callers hold positionMutex_, as this uses the reader.
uint64_t ReaderStream::size() const { return uint64_t(std::max<int64_t>(0, reader_.size())); }

HRESULT ReaderStream::startWorker() {
    if (!reader_.isOpened()) return media::E_ABORT;
    // A second call leaves the running worker alone.
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    return media::S_OK;
}

HRESULT ReaderStream::GetCapabilities(uint32_t* capabilities) {
    if (!capabilities) return media::E_POINTER;
    if (!reader_.isOpened()) return media::E_HANDLE;
    *capabilities = media::MFBYTESTREAM_IS_READABLE | media::MFBYTESTREAM_IS_SEEKABLE;
    return media::S_OK;
}

HRESULT ReaderStream::GetLength(uint64_t* length) {
    if (!length) return media::E_POINTER;
    std::lock_guard lock(positionMutex_);
    *length = size();
    return media::S_OK;
}

HRESULT ReaderStream::SetLength(uint64_t) { return media::E_NOTIMPL; }
HRESULT ReaderStream::Write(const uint8_t*, uint32_t, uint32_t*) { return media::E_NOTIMPL; }
HRESULT ReaderStream::Flush() { return media::E_NOTIMPL; }

HRESULT ReaderStream::GetCurrentPosition(uint64_t* position) {
    if (!position) return media::E_POINTER;
    std::lock_guard lock(positionMutex_);
    *position = position_;
    return media::S_OK;
}

HRESULT ReaderStream::SetCurrentPosition(uint64_t position) {
    std::lock_guard lock(positionMutex_);
    position_ = std::min(position, size());
    return media::S_OK;
}

HRESULT ReaderStream::IsEndOfStream(bool* endOfStream) {
    if (!endOfStream) return media::E_POINTER;
    std::lock_guard lock(positionMutex_);
    *endOfStream = position_ >= size();
    return media::S_OK;
}

HRESULT ReaderStream::Read(uint8_t* buffer, uint32_t count, uint32_t* read) {
    if (!buffer || !read) return media::E_POINTER;
    if (!reader_.isOpened()) return media::E_HANDLE;
    std::lock_guard lock(positionMutex_);
    // Set before each read, because the worker moves the same reader to the places its requests
    // ask for.
    reader_.setPos(int64_t(position_));
    const int64_t got = reader_.read(buffer, int64_t(count));
    *read = uint32_t(std::clamp<int64_t>(got, 0, count));
    position_ += *read;
    return media::S_OK;
}

HRESULT ReaderStream::Seek(media::SeekOrigin origin, int64_t offset, uint32_t, uint64_t* position) {
    std::lock_guard lock(positionMutex_);
    int64_t base;
    if (origin == media::SeekOrigin::Begin) base = 0;
    else if (origin == media::SeekOrigin::Current) base = int64_t(position_);
    else return media::E_INVALIDARG;
    const int64_t end = int64_t(size());
    // Compared before adding, so base + offset cannot overflow. With size 100 and position 30,
    // offset -50 gives 0, 90 gives 100 and 20 gives 50.
    const int64_t target = offset < -base ? 0 : offset > end - base ? end : base + offset;
    position_ = uint64_t(target);
    if (position) *position = position_;
    return media::S_OK;
}

HRESULT ReaderStream::BeginRead(uint8_t* buffer, uint32_t count, AsyncCallback callback) {
    if (!buffer || !callback) return media::E_POINTER;
    auto request = std::make_unique<AsyncResult>();
    request->callback = std::move(callback);
    request->buffer = buffer;
    request->requested = count;
    {
        std::lock_guard lock(positionMutex_);
        // Fixed when the request is queued, so a later Seek does not change where it reads. The
        // buffer must stay valid until the callback.
        request->position = position_;
    }
    {
        std::lock_guard lock(queueMutex_);
        pending_.push_back(std::move(request));
        signalled_ = true;
    }
    wake_.notify_one();
    return media::S_OK;
}

HRESULT ReaderStream::EndRead(AsyncResult* result, uint32_t* read) {
    if (!result || !read) return media::E_POINTER;
    std::lock_guard lock(queueMutex_);
    // Only addresses are compared, so an outdated token is not dereferenced. Erasing the match
    // means each token works once.
    const auto it = std::find_if(completed_.begin(), completed_.end(), [result](const auto& r) { return r.get() == result; });
    if (it == completed_.end()) return media::E_FAIL;
    *read = (*it)->read;
    completed_.erase(it);
    return media::S_OK;
}

void ReaderStream::work() {
    for (;;) {
        std::unique_lock lock(queueMutex_);
        // The flag keeps a signal sent before the wait began and filters out spurious wakeups.
        wake_.wait(lock, [this] { return signalled_; });
        signalled_ = false;
        // A signal whose request was already served on the last round leaves
        // nothing pending: only Close ends the worker.
        if (closing_) return;
        while (!pending_.empty()) {
            std::unique_ptr<AsyncResult> request = std::move(pending_.front());
            pending_.pop_front();
            // Released during the read so that BeginRead can go on queuing and the two locks are
            // not held together.
            lock.unlock();
            if (!reader_.isOpened()) break;  // the request is dropped; wait for the next signal
            {
                std::lock_guard position(positionMutex_);
                reader_.setPos(int64_t(request->position));
                const int64_t got = reader_.read(request->buffer, int64_t(request->requested));
                request->read = uint32_t(std::clamp<int64_t>(got, 0, request->requested));
                // Set from the request's own start, replacing any position set since it was
                // queued.
                position_ = request->position + request->read;
            }
            AsyncResult* token = request.get();
            // Copied because EndRead may destroy the request while the callback is still running.
            AsyncCallback callback = request->callback;
            lock.lock();
            // Listed before the callback runs, so EndRead can find it from inside; the lock is
            // released first because EndRead takes it.
            completed_.push_back(std::move(request));
            lock.unlock();
            callback(token);
            lock.lock();
        }
    }
}

// Must not be called from a callback, since the worker would then join itself. A read already
// under way finishes and calls back before the join returns.
HRESULT ReaderStream::Close() {
    {
        std::lock_guard lock(queueMutex_);
        pending_.clear();
        completed_.clear();
        signalled_ = true;
        closing_ = true;
    }
    wake_.notify_one();
    // Joined without the queue lock, which the worker needs in order to finish.
    if (worker_.joinable()) worker_.join();
    {
        std::lock_guard lock(queueMutex_);
        signalled_ = false;
        // Reset only after the join; otherwise the old worker could miss the request to end, or a
        // new one would end at once.
        closing_ = false;
    }
    if (reader_.isOpened()) {
        std::lock_guard lock(positionMutex_);
        position_ = 0;
    }
    return media::S_OK;
}

}  // namespace pex
