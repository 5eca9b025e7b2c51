/*
 * Exercises ReaderStream, a byte stream laid over a ByteArray, through direct seeks and reads,
 * then through reads queued to a worker thread, and last as the input of a media source reader.
 * The 100-byte inputs hold their own offsets as values, so the first byte of a buffer shows where
 * its read began. Queued reads need startWorker before BeginRead; the callback collects the byte
 * count with EndRead, and a promise tells the test thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <numeric>

#include "audio/MediaFixtures.hpp"
#include "audio/ReaderStream.hpp"
#include "core/ByteArray.hpp"

namespace media = pex::platform::media;
using namespace pex;
using namespace pex::test::media_fixtures;

namespace {

Bytes Counting(size_t n) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), uint8_t(0));
    return b;
}

}  // namespace

TEST(ReaderStream, SeekClampsAndReportsEndOfStream) {
    ByteArray reader{Array<uint8_t>(Counting(100))};
    ReaderStream stream(reader);
    // The rows run in order on one stream, and a Current row starts from the position left by the
    // row above: 40 + 20 = 60, then + 1000 is held at the length 100, then - 30 gives 70.
    // Reordering them changes the expected positions.
    struct Case {
        media::SeekOrigin origin;
        int64_t offset;
        uint64_t position;
        bool end;
    } cases[] = {
        {media::SeekOrigin::Begin, 40, 40, false},  {media::SeekOrigin::Current, 20, 60, false},
        {media::SeekOrigin::Current, 1000, 100, true}, {media::SeekOrigin::Current, -30, 70, false},
        {media::SeekOrigin::Begin, -5, 0, false},   {media::SeekOrigin::Current, INT64_MIN, 0, false},
        {media::SeekOrigin::Begin, INT64_MAX, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        uint64_t position = 7;
        ASSERT_EQ(stream.Seek(c.origin, c.offset, 0, &position), media::S_OK);
        EXPECT_EQ(position, c.position);
        // Starts as the opposite of the expected flag, so a call that returns S_OK without writing
        // it is caught.
        bool end = !c.end;
        ASSERT_EQ(stream.IsEndOfStream(&end), media::S_OK);
        EXPECT_EQ(end, c.end);
    }
    EXPECT_EQ(stream.Seek(media::SeekOrigin(2), 0, 0, nullptr), media::E_INVALIDARG);
    EXPECT_EQ(stream.SetCurrentPosition(500), media::S_OK);
    uint64_t position = 0;
    stream.GetCurrentPosition(&position);
    EXPECT_EQ(position, 100u);

    // Reads go from the stream's own position, whatever the reader's.
    stream.SetCurrentPosition(90);
    // Puts the reader at 0 while the stream stands at 90. A read from the reader's position would
    // fill all 32 bytes and start with 0; the stream's own leaves 100 - 90 = 10 bytes, a short
    // read that still returns S_OK.
    reader.setPos(0);
    uint8_t buffer[32] = {};
    uint32_t read = 0;
    ASSERT_EQ(stream.Read(buffer, sizeof buffer, &read), media::S_OK);
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(buffer[0], 90);
    EXPECT_EQ(stream.Read(nullptr, 1, &read), media::E_POINTER);
    EXPECT_EQ(stream.Read(buffer, 1, nullptr), media::E_POINTER);
    EXPECT_EQ(stream.SetLength(1), media::E_NOTIMPL);
    EXPECT_EQ(stream.Write(buffer, 1, &read), media::E_NOTIMPL);
    EXPECT_EQ(stream.Flush(), media::E_NOTIMPL);
    uint32_t capabilities = 0;
    ASSERT_EQ(stream.GetCapabilities(&capabilities), media::S_OK);
    EXPECT_EQ(capabilities, 5u);

    ByteArray closed;
    ReaderStream none(closed);
    EXPECT_EQ(none.GetCapabilities(&capabilities), media::E_HANDLE);
    EXPECT_EQ(none.Read(buffer, 1, &read), media::E_HANDLE);
    EXPECT_EQ(none.startWorker(), media::E_ABORT);
}

TEST(ReaderStream, QueuedReadsCompleteOnTheWorker) {
    ByteArray reader{Array<uint8_t>(Counting(100))};
    ReaderStream stream(reader);
    ASSERT_EQ(stream.startWorker(), media::S_OK);
    uint8_t buffer[64] = {};
    const auto caller = std::this_thread::get_id();
    // 100 bytes through a 64-byte buffer come as 64, then 36, then 0: the end of the data is a
    // successful read of no bytes. Waiting on the future in each round keeps the reads from
    // overlapping in the one buffer.
    for (uint32_t expected : {64u, 36u, 0u}) {
        std::promise<uint32_t> done;
        ASSERT_EQ(stream.BeginRead(buffer, sizeof buffer, [&](ReaderStream::AsyncResult* result) {
            uint32_t read = 0;
            EXPECT_NE(std::this_thread::get_id(), caller);
            EXPECT_EQ(stream.EndRead(result, &read), media::S_OK);
            EXPECT_EQ(stream.EndRead(result, &read), media::E_FAIL);  // taken once
            done.set_value(read);
        }), media::S_OK);
        EXPECT_EQ(done.get_future().get(), expected);
    }
    EXPECT_EQ(buffer[0], 64);  // the second read started where the first ended
    uint32_t read = 0;
    EXPECT_EQ(stream.EndRead(reinterpret_cast<ReaderStream::AsyncResult*>(buffer), &read), media::E_FAIL);
    EXPECT_EQ(stream.BeginRead(nullptr, 1, [](ReaderStream::AsyncResult*) {}), media::E_POINTER);
    EXPECT_EQ(stream.BeginRead(buffer, 1, nullptr), media::E_POINTER);
    EXPECT_EQ(stream.Close(), media::S_OK);
    uint64_t position = 1;
    stream.GetCurrentPosition(&position);
    EXPECT_EQ(position, 0u);
}

// A read begun from a callback is served in the same round as the one
// before it; its stale signal must not end the worker, or the next read
// waits forever.
TEST(ReaderStream, AReadBegunInACallbackLeavesTheWorkerRunning) {
    ByteArray reader{Array<uint8_t>(Counting(100))};
    ReaderStream stream(reader);
    ASSERT_EQ(stream.startWorker(), media::S_OK);
    uint8_t first[10] = {}, second[10] = {}, third[10] = {};
    std::promise<void> chained;
    ASSERT_EQ(stream.BeginRead(first, sizeof first, [&](ReaderStream::AsyncResult* result) {
        uint32_t read = 0;
        stream.EndRead(result, &read);
        // This callback can run after the outer one has returned, so it captures just stream and
        // chained, which belong to the test body, and none of the outer callback's locals.
        stream.BeginRead(second, sizeof second, [&stream, &chained](ReaderStream::AsyncResult* next) {
            uint32_t got = 0;
            stream.EndRead(next, &got);
            chained.set_value();
        });
    }), media::S_OK);
    ASSERT_EQ(chained.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::promise<uint32_t> done;
    ASSERT_EQ(stream.BeginRead(third, sizeof third, [&](ReaderStream::AsyncResult* result) {
        uint32_t read = 0;
        stream.EndRead(result, &read);
        done.set_value(read);
    }), media::S_OK);
    // get_future may be called once per promise, so the future is kept for both the bounded wait
    // and the value.
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the worker has ended";
    EXPECT_EQ(future.get(), 10u);
    // The two chained reads took bytes 0 to 19.
    EXPECT_EQ(third[0], 20);
    stream.Close();
}

TEST(ReaderStream, DecodesThroughTheMediaLayer) {
    Started started;
    const std::vector<int16_t> sine = Sine(2, 3000, 44100);
    ByteArray reader{Array<uint8_t>(MakeWav(2, 44100, sine))};
    auto stream = std::make_shared<ReaderStream>(reader);
    std::unique_ptr<media::SourceReader> source;
    ASSERT_EQ(media::MFCreateSourceReaderFromByteStream(stream, &source), media::S_OK);
    ASSERT_EQ(source->SetPcm16Output(), media::S_OK);
    std::vector<int16_t> samples;
    for (;;) {
        uint32_t flags = 0;
        std::vector<uint8_t> pcm;
        bool has = false;
        ASSERT_EQ(source->ReadSample(&flags, &pcm, &has), media::S_OK);
        if (flags & media::MF_SOURCE_READERF_ENDOFSTREAM) break;
        const size_t old = samples.size();
        // pcm.size() counts bytes while samples holds 16-bit values, so 4096 bytes add 2048
        // samples. An empty pcm adds nothing, and the loop runs on until the end flag.
        samples.resize(old + pcm.size() / 2);
        std::memcpy(samples.data() + old, pcm.data(), pcm.size());
    }
    EXPECT_EQ(samples, sine);
}
