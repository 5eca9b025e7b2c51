/*
 * Three kinds of audio output share one contract: a device is opened with a pull callback and asks
 * it for interleaved float frames until it is closed. The first is driven by SDL's audio callback,
 * the second by its own thread that throws the samples away, and the manual one only when someone
 * calls render. In the two driven ones open starts with close, so the old driver has stopped
 * before the callback is replaced.
 */
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/audio/Audio.hpp"

namespace pex::platform::audio {

namespace {

class SdlDevice final : public Device {
public:
    ~SdlDevice() override { close(); }

    bool open(Pull pull) override {
        close();
        pull_ = std::move(pull);
        // SDL counts the users of a subsystem, so each successful init here is paired with one
        // quit, either on the failed open below or in close.
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        want.freq = int(kDeviceRate);
        want.format = AUDIO_F32SYS;
        want.channels = uint8_t(kDeviceChannels);
        want.samples = 512;
        want.callback = &SdlDevice::Callback;
        want.userdata = this;
        // No changes allowed: SDL converts to whatever the hardware takes.
        id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (id_ == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        // SDL opens a device paused, so the callback first runs after this call, when pull_ is
        // already in place.
        SDL_PauseAudioDevice(id_, 0);
        return true;
    }

    void close() override {
        // A zero id means nothing is open, which lets open and the destructor call this at any
        // time.
        if (id_ == 0) return;
        SDL_CloseAudioDevice(id_);  // waits for a callback in flight
        id_ = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

private:
    static void SDLCALL Callback(void* user, Uint8* stream, int bytes) {
        auto* self = static_cast<SdlDevice*>(user);
        // SDL gives the size in bytes: with two channels, 4096 bytes / (4 * 2) makes 512 frames.
        self->pull_(reinterpret_cast<float*>(stream), uint32_t(bytes) / (sizeof(float) * kDeviceChannels));
    }

    SDL_AudioDeviceID id_ = 0;
    Pull pull_;
};

class NullDevice final : public Device {
public:
    ~NullDevice() override { close(); }

    bool open(Pull pull) override {
        close();
        pull_ = std::move(pull);
        stop_ = false;
        // The thread starts last because it reads pull_ and stop_ at once.
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void close() override {
        if (!thread_.joinable()) return;
        {
            // Setting the flag under the mutex keeps it from slipping in between the waiter's
            // check and its sleep, where the wake-up would be lost.
            std::lock_guard guard(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void run() {
        std::vector<float> sink(kPassFrames * kDeviceChannels);
        auto next = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        while (!stop_) {
            // The lock is dropped while the callback runs, so close can set stop_ meanwhile; its
            // join still waits for the callback to return.
            lock.unlock();
            pull_(sink.data(), kPassFrames);
            lock.lock();
            // The deadline moves on from the last deadline and not from now, so the time spent in
            // the callback does not add up as drift.
            next += std::chrono::milliseconds(10);
            const auto now = std::chrono::steady_clock::now();
            if (next < now - std::chrono::milliseconds(100)) next = now;  // fell far behind: do not race to catch up
            wake_.wait_until(lock, next, [this] { return stop_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
    Pull pull_;
};

}  // namespace

std::shared_ptr<Device> MakeSdlDevice() { return std::make_shared<SdlDevice>(); }
std::shared_ptr<Device> MakeNullDevice() { return std::make_shared<NullDevice>(); }

bool ManualDevice::open(Pull pull) {
    std::lock_guard guard(mutex_);
    if (openFails_) return false;
    pull_ = std::move(pull);
    return true;
}

void ManualDevice::close() {
    std::lock_guard guard(mutex_);
    pull_ = nullptr;
}

bool ManualDevice::isOpen() const {
    std::lock_guard guard(mutex_);
    return bool(pull_);
}

std::vector<float> ManualDevice::render(uint32_t frames) {
    std::vector<float> out(size_t(frames) * kDeviceChannels, 0.0f);
    std::lock_guard guard(mutex_);
    // The callback runs with mutex_ held, so close waits for it and it must not call back into
    // this device. Without a callback the frames stay zero.
    if (pull_ && frames > 0) pull_(out.data(), frames);
    return out;
}

std::string DefaultDeviceName() {
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0 && SDL_GetNumAudioDevices(0) > 0)
        if (const char* name = SDL_GetAudioDeviceName(0, 0)) return name;
    return "default";
}

}  // namespace pex::platform::audio
