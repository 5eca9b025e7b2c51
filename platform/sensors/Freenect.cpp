/*
 * Presents libfreenect devices through the Kinect v1 runtime interface. Loading resolves the
 * library's functions into a table, and the entry points built on it create the shared context at
 * first need and open sensors. A sensor's streams are started by opening them; pumping events then
 * runs the callbacks, which convert each frame into a pending buffer and signal the stream's
 * event. Taking a frame swaps that buffer out, and locking exposes its bytes. Sensors hold the
 * shared module, so the context and library outlast the devices using them.
 */
#include "platform/sensors/Freenect.hpp"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/library/SharedLibrary.hpp"

namespace pex::platform::sensors {

namespace {

// Converts the accelerometer's metres per second squared into units of g.
constexpr double kStandardGravity = 9.80665;
constexpr NuiStream kColorStream = 1;
constexpr NuiStream kDepthStream = 2;
// Depth in millimetres that still fits a 16-bit value once shifted left by 3.
constexpr uint32_t kMaxDepthMm = 0x1FFF;

// The context the whole runtime shares; shut down after the last sensor.
struct FreenectModule {
    FreenectApi api;
    std::shared_ptr<void> keepAlive;
    FnContext* context = nullptr;

    // The body runs before the members are destroyed, so keepAlive still holds the library while
    // its shutdown function is called.
    ~FreenectModule() {
        if (context) api.shutdown(context);
    }
    // Creates the context at first use. A failed init leaves the pointer null, so the next call
    // tries again.
    bool ensureContext() {
        if (context) return true;
        FnContext* made = nullptr;
        if (api.init(&made, nullptr) < 0 || !made) return false;
        context = made;
        return true;
    }
};

// One stream: the newest frame the callback delivered, converted to the
// runtime's layout at the requested size, and the frame taken from it.
struct StreamState {
    bool open = false;
    bool running = false;
    int32_t width = 0, height = 0;
    int32_t bytesPerPixel = 0;
    // The frames libfreenect delivers.
    FnFrameMode source;
    SensorEvent* event = nullptr;
    std::vector<uint8_t> pending;
    // Rises by one per converted frame. A frame is waiting when it differs from takenId; both
    // start at 0, so a new stream has none.
    uint64_t pendingId = 0;
    std::vector<uint8_t> taken;
    uint64_t takenId = 0;
};

class FreenectSensor final : public KinectV1Sensor {
public:
    // api_ refers into the object module_ owns, so module_ must be declared, and thus initialised,
    // first. It is read through module_ because the parameter has been moved from.
    FreenectSensor(std::shared_ptr<FreenectModule> module, FnDevice* device)
        : module_(std::move(module)), api_(module_->api), device_(device) {
        // Registration lets the static callbacks find this sensor from the device pointer they
        // receive.
        std::lock_guard lock(g_sensorsMutex);
        g_sensors.push_back(this);
    }
    // Streams stop first, then the sensor leaves the list, and the device is closed last. The
    // module reference goes after this body, so the context is still alive for closeDevice.
    ~FreenectSensor() override {
        shutdown();
        {
            std::lock_guard lock(g_sensorsMutex);
            std::erase(g_sensors, this);
        }
        api_.closeDevice(device_);
    }

    SensorResult initialize(uint32_t) override { return kSensorOk; }

    void shutdown() override {
        // Streams are stopped before their state is reset, since the reset drops the buffers and
        // event pointers that the callbacks use. The ids return to 0, and the streams can be
        // opened again afterwards.
        if (video_.running) api_.stopVideo(device_);
        if (depth_.running) api_.stopDepth(device_);
        video_ = StreamState();
        depth_ = StreamState();
    }

    void pumpEvents() override {
        if (!video_.running && !depth_.running) return;
        // A zero timeout handles what is ready and returns without waiting for a frame. The
        // context is shared, so this call can also deliver frames to other open sensors.
        timeval zero{0, 0};
        api_.processEventsTimeout(module_->context, &zero);
    }

    SensorResult imageStreamOpen(NuiImageType type, NuiResolution resolution, uint32_t frameFlags, uint32_t,
                                 SensorEvent* event, NuiStream& stream) override {
        // Only the sizes a 640 x 480 frame scales down to evenly.
        const NuiSize size = KinectV1ResolutionSize(int32_t(resolution));
        if (size.width == 0 || size.width > 640 || frameFlags != 0) return kSensorFail;
        if (type == NuiImageType::Color) {
            // The stream always runs at the medium source mode; the requested size matters only
            // for the conversion. A stream already running makes this fail, so changing its size
            // needs a shutdown first.
            if (!startStream(video_, api_.findVideoMode(kFnResolutionMedium, kFnVideoRgb), 3, api_.setVideoMode,
                             api_.setVideoCallback, &OnVideo, api_.startVideo))
                return kSensorFail;
            // The output has four bytes per pixel although the source has three. Until this call
            // marks the stream open, OnVideo discards its frames.
            setTarget(video_, size, 4, event);
            stream = kColorStream;
            return kSensorOk;
        }
        if (type == NuiImageType::Depth) {
            if (!startStream(depth_, api_.findDepthMode(kFnResolutionMedium, kFnDepthMm), 2, api_.setDepthMode,
                             api_.setDepthCallback, &OnDepth, api_.startDepth))
                return kSensorFail;
            setTarget(depth_, size, 2, event);
            stream = kDepthStream;
            return kSensorOk;
        }
        // No player index.
        return kSensorFail;
    }

    // No near mode.
    SensorResult imageStreamSetFrameFlags(NuiStream, uint32_t frameFlags) override {
        return frameFlags == 0 ? kSensorOk : kSensorFail;
    }

    SensorResult imageStreamGetNextFrame(NuiStream stream, uint32_t, NuiImageFrame& frame) override {
        StreamState* s = state(stream);
        if (!s || !s->open) return kSensorFail;
        // Returns at once in either case; the wait time argument is ignored, and a caller wanting
        // to wait uses the event.
        if (s->pendingId == s->takenId) return kSensorPending;
        // Swapping avoids a copy and hands the old buffer back for the next conversion. Pointers
        // from an earlier lock must not be used after this, as that storage will be overwritten.
        // If three frames arrive before the first take, pendingId is 3, takenId goes from 0 to 3,
        // and just the newest is seen.
        s->taken.swap(s->pending);
        s->takenId = s->pendingId;
        // The event stays signalled from a frame's arrival until that frame is taken.
        if (s->event) s->event->reset();
        frame.id = s->takenId;
        return kSensorOk;
    }

    SensorResult imageStreamReleaseFrame(NuiStream stream, const NuiImageFrame&) override {
        // Nothing is freed here: the taken buffer stays valid until the next take or shutdown.
        return state(stream) ? kSensorOk : kSensorFail;
    }

    SensorResult frameLockRect(NuiStream stream, const NuiImageFrame& frame, NuiLockedRect& rect) override {
        StreamState* s = state(stream);
        // Only the most recently taken frame can be locked; an older id is refused because its
        // pixels have been swapped away.
        if (!s || frame.id != s->takenId || s->taken.empty()) return kSensorFail;
        // Rows are packed without padding. A 320 x 240 colour frame has a pitch of 1280 and a size
        // of 307200 bytes.
        rect.pitch = s->width * s->bytesPerPixel;
        rect.size = int32_t(s->taken.size());
        rect.bits = s->taken.data();
        return kSensorOk;
    }
    SensorResult frameUnlockRect(NuiStream stream, const NuiImageFrame&) override {
        return state(stream) ? kSensorOk : kSensorFail;
    }

    // No skeletons.
    SensorResult skeletonTrackingEnable(SensorEvent*, uint32_t) override { return kSensorFail; }
    SensorResult skeletonGetNextFrame(uint32_t, NuiSkeletonFrame&) override { return kSensorFail; }
    SensorResult transformSmooth(NuiSkeletonFrame&) override { return kSensorFail; }
    SensorResult skeletonSetTrackedSkeletons(const uint32_t*) override { return kSensorFail; }

    SensorResult cameraElevationGetAngle(int32_t& degrees) override {
        FnTiltState* tilt = readTilt();
        if (!tilt) return kSensorFail;
        const double d = api_.getTiltDegs(tilt);
        // A NaN would pass through the clamp, so it is rejected before the conversion to an
        // integer.
        if (!std::isfinite(d)) return kSensorFail;
        // Rounds to the nearest degree: 12.6 gives 13, and -95 is first clamped to -90.
        degrees = int32_t(std::lround(std::clamp(d, -90.0, 90.0)));
        return kSensorOk;
    }
    SensorResult cameraElevationSetAngle(int32_t degrees) override {
        return api_.setTiltDegs(device_, double(degrees)) < 0 ? kSensorFail : kSensorOk;
    }
    SensorResult accelerometerGetCurrentReading(NuiVector4& reading) override {
        FnTiltState* tilt = readTilt();
        if (!tilt) return kSensorFail;
        double x = 0, y = 0, z = 0;
        api_.getMksAccel(tilt, &x, &y, &z);
        // A resting axis that reads 9.80665 becomes 1.0. The fourth component is unused and set to
        // 0.
        reading = {float(x / kStandardGravity), float(y / kStandardGravity), float(z / kStandardGravity), 0.0f};
        return kSensorOk;
    }

private:
    StreamState* state(NuiStream stream) {
        if (stream == kColorStream) return &video_;
        if (stream == kDepthStream) return &depth_;
        return nullptr;
    }

    // The update fetches fresh values from the device and getTiltState returns the library's own
    // copy of them, so the order matters. The caller does not free the result.
    FnTiltState* readTilt() {
        if (api_.updateTiltState(device_) < 0) return nullptr;
        return api_.getTiltState(device_);
    }

    // Shared start-up of both streams; the function pointers select video or depth. The mode and
    // callback are set before the start, so the first frame already has the right format and a
    // receiver. The stream's state changes only after every step has succeeded.
    bool startStream(StreamState& s, const FnFrameMode& mode, int32_t sourceBytes, int (*setMode)(FnDevice*, FnFrameMode),
                     void (*setCallback)(FnDevice*, FnFrameCallback), FnFrameCallback callback,
                     int (*start)(FnDevice*)) {
        if (s.running) return false;
        // Guards the reads in scaleInto: the frame must hold at least width x height x
        // sourceBytes. For 640 x 480 that is 921600 bytes of RGB or 614400 of depth. The 64-bit
        // product cannot overflow for ordinary int dimensions.
        if (!mode.isValid || mode.width <= 0 || mode.height <= 0 ||
            int64_t(mode.bytes) < int64_t(mode.width) * mode.height * sourceBytes)
            return false;
        if (setMode(device_, mode) < 0) return false;
        setCallback(device_, callback);
        if (start(device_) < 0) return false;
        s.running = true;
        s.source = mode;
        return true;
    }

    // Called after a successful start to set the layout that the callbacks convert to. The event
    // is kept as a plain pointer, so it must stay alive until shutdown; null means no signal.
    static void setTarget(StreamState& s, const NuiSize& size, int32_t bytesPerPixel, SensorEvent* event) {
        s.open = true;
        s.width = size.width;
        s.height = size.height;
        s.bytesPerPixel = bytesPerPixel;
        s.event = event;
    }

    // The live sensor of a device. Callbacks run inside pumpEvents, on the
    // thread that pumps.
    static FreenectSensor* owner(FnDevice* device) {
        std::lock_guard lock(g_sensorsMutex);
        for (FreenectSensor* s : g_sensors)
            if (s->device_ == device) return s;
        return nullptr;
    }

    // Each target pixel takes the source pixel at its scaled position.
    template <class Convert>
    static void scaleInto(StreamState& s, const uint8_t* source, int32_t sourceBytes, Convert convert) {
        const FnFrameMode& mode = s.source;
        // Resizes the buffer to the target layout, which matters because a swap may have handed
        // back an empty one.
        s.pending.assign(size_t(s.width) * s.height * s.bytesPerPixel, 0);
        for (int32_t y = 0; y < s.height; ++y) {
            // Integer scaling picks the nearest source row at or above the exact position. From
            // 480 rows to 240, row 100 reads row 200; from 640 columns to 320, column 319 reads
            // column 638, so the index stays inside the source.
            const int32_t sy = int32_t(int64_t(y) * mode.height / s.height);
            for (int32_t x = 0; x < s.width; ++x) {
                const int32_t sx = int32_t(int64_t(x) * mode.width / s.width);
                convert(source + (size_t(sy) * mode.width + sx) * sourceBytes,
                        s.pending.data() + (size_t(y) * s.width + x) * s.bytesPerPixel);
            }
        }
        // The id advances and the event fires only once the whole frame is converted. An untaken
        // earlier frame has been overwritten by now.
        ++s.pendingId;
        if (s.event) s.event->set();
    }

    static void OnVideo(FnDevice* device, void* data, uint32_t) {
        FreenectSensor* self = owner(device);
        if (!self || !data || !self->video_.open) return;
        scaleInto(self->video_, static_cast<const uint8_t*>(data), 3,
                  [](const uint8_t* rgb, uint8_t* bgrx) {
                      // Swaps red and blue, since the runtime's layout is blue, green, red and a
                      // zero byte.
                      bgrx[0] = rgb[2];
                      bgrx[1] = rgb[1];
                      bgrx[2] = rgb[0];
                      bgrx[3] = 0;
                  });
    }

    static void OnDepth(FnDevice* device, void* data, uint32_t) {
        FreenectSensor* self = owner(device);
        if (!self || !data || !self->depth_.open) return;
        scaleInto(self->depth_, static_cast<const uint8_t*>(data), 2,
                  [](const uint8_t* in, uint8_t* out) {
                      // Copying the bytes avoids assuming that the buffer is aligned for 16-bit
                      // access.
                      uint16_t mm;
                      std::memcpy(&mm, in, 2);
                      // The low three bits stay zero, as there is no player index. A depth of 1000
                      // mm becomes 8000; 9000 mm is capped at 8191 and becomes 65528, where
                      // shifting it uncapped would wrap.
                      const uint16_t value = uint16_t(std::min<uint32_t>(mm, kMaxDepthMm) << 3);
                      std::memcpy(out, &value, 2);
                  });
    }

    // Guards the list of live sensors, which is shared across all instances because the callbacks
    // are static.
    static inline std::mutex g_sensorsMutex;
    static inline std::vector<FreenectSensor*> g_sensors;

    std::shared_ptr<FreenectModule> module_;
    const FreenectApi& api_;
    FnDevice* device_;
    StreamState video_, depth_;
};

// Pairs each table field with its library symbol. Both the completeness check and the loader
// expand this list, so an entry added here is resolved and required together.
#define PEXIL_FREENECT_FUNCTIONS(X)                                                                       \
    X(init, "freenect_init")                                                                              \
    X(shutdown, "freenect_shutdown")                                                                      \
    X(processEventsTimeout, "freenect_process_events_timeout")                                            \
    X(numDevices, "freenect_num_devices")                                                                 \
    X(openDevice, "freenect_open_device")                                                                 \
    X(closeDevice, "freenect_close_device")                                                               \
    X(setDepthCallback, "freenect_set_depth_callback")                                                    \
    X(setVideoCallback, "freenect_set_video_callback")                                                    \
    X(findVideoMode, "freenect_find_video_mode")                                                          \
    X(setVideoMode, "freenect_set_video_mode")                                                            \
    X(findDepthMode, "freenect_find_depth_mode")                                                          \
    X(setDepthMode, "freenect_set_depth_mode")                                                            \
    X(startDepth, "freenect_start_depth")                                                                 \
    X(startVideo, "freenect_start_video")                                                                 \
    X(stopDepth, "freenect_stop_depth")                                                                   \
    X(stopVideo, "freenect_stop_video")                                                                   \
    X(updateTiltState, "freenect_update_tilt_state")                                                      \
    X(getTiltState, "freenect_get_tilt_state")                                                            \
    X(getTiltDegs, "freenect_get_tilt_degs")                                                              \
    X(setTiltDegs, "freenect_set_tilt_degs")                                                              \
    X(getMksAccel, "freenect_get_mks_accel")

}  // namespace

bool FreenectApi::complete() const {
// Each entry adds one term, so the return reads true && init != nullptr && shutdown != nullptr and
// so on.
#define PEXIL_PRESENT(field, name) &&field != nullptr
    return true PEXIL_FREENECT_FUNCTIONS(PEXIL_PRESENT);
#undef PEXIL_PRESENT
}

void MakeFreenectEntryPoints(const FreenectApi& api, std::shared_ptr<void> keepAlive, KinectV1EntryPoints& entries) {
    // Clears old entries first. With an incomplete table the functions stay empty and only the
    // module is set, so a caller must test them before calling.
    entries = KinectV1EntryPoints();
    entries.module = keepAlive;
    if (!api.complete()) return;
    auto module = std::make_shared<FreenectModule>();
    module->api = api;
    module->keepAlive = std::move(keepAlive);
    entries.module = module;
    // The functions hold the module weakly: ownership lies with entries.module and the live
    // sensors. A copied function called after those are gone returns kSensorFail instead of
    // keeping the library loaded.
    std::weak_ptr<FreenectModule> weak = module;
    entries.getSensorCount = [weak](int32_t& count) {
        auto m = weak.lock();
        if (!m || !m->ensureContext()) return kSensorFail;
        // A negative result is an error, and count is then left as it was.
        const int n = m->api.numDevices(m->context);
        if (n < 0) return kSensorFail;
        count = n;
        return kSensorOk;
    };
    entries.createSensorByIndex = [weak](int32_t index, std::unique_ptr<KinectV1Sensor>& sensor) {
        auto m = weak.lock();
        if (!m || !m->ensureContext()) return kSensorFail;
        FnDevice* device = nullptr;
        if (m->api.openDevice(m->context, &device, index) < 0 || !device) return kSensorFail;
        // The sensor receives a strong reference, so it keeps working after the entry points are
        // dropped, and it closes the device when destroyed.
        sensor = std::make_unique<FreenectSensor>(m, device);
        return kSensorOk;
    };
}

// Fails only when the library cannot be opened. Success does not mean every symbol was found: that
// is judged in MakeFreenectEntryPoints, which then leaves the functions empty.
bool LoadDefaultKinectV1Runtime(KinectV1EntryPoints& entries) {
    auto library = std::make_shared<library::SharedLibrary>();
    if (!library->open("libfreenect.so.0.5")) return false;
    FreenectApi api;
// The cast takes its type from the field itself, so the function signatures are stated once, in
// the table.
#define PEXIL_RESOLVE(field, name) api.field = reinterpret_cast<decltype(api.field)>(library->symbol(name));
    PEXIL_FREENECT_FUNCTIONS(PEXIL_RESOLVE)
#undef PEXIL_RESOLVE
    MakeFreenectEntryPoints(api, library, entries);
    return true;
}

}  // namespace pex::platform::sensors
