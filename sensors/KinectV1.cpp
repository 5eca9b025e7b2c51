/*
 * Drives a first-generation Kinect through a table of loaded runtime functions and turns its
 * colour, depth and skeleton data into the engine's images, grids and bodies. init() must fill the
 * table before connect() can open a sensor, and start() opens the chosen streams, connecting first
 * if needed. After that, update() is the pump: it polls the stream events, copies finished frames
 * into member buffers and rebuilds the body list, which the getters then hand out. The new-frame
 * flags link the two sides. stop() clears streams, buffers and flags but keeps the sensor, so
 * start() can follow it directly.
 */
#include "sensors/KinectV1.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/Logger.hpp"

namespace pex {

namespace ps = platform::sensors;

namespace {

constexpr float kMinDepthZ = 1.1920929e-7f;  // 2^-23
// Focal length in pixels for a 320x240 depth image; the projection below scales it to other sizes.
constexpr float kDepthFactor = 285.63f;

// Rounded into int32 without leaving its range.
int32_t RoundToInt(float v) {
    // The half is added in double, where it is not lost for large floats.
    const double r = std::trunc(double(v) + 0.5);
    // Only NaN differs from itself. It has to go before the clamp, which lets it through to an
    // integer cast with no defined result.
    if (!(r == r)) return 0;
    return int32_t(std::clamp(r, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

// Millimetres shifted left by 3, in a value wide enough for any distance.
uint64_t DepthKey(float z) {
    // Written as a negated test so that NaN also ends up as 0, along with zero and negative
    // depths.
    if (!(z > kMinDepthZ)) return 0;
    // The cap keeps the cast and the shift inside 64 bits even for an infinite z. For an ordinary
    // distance, 1.5 m becomes 1500 and then 12000 after the shift.
    const double mm = std::min(std::trunc(double(z) * 1000.0), 1e12);
    return uint64_t(mm) << 3;
}

// The highest size bit wins; the smallest size otherwise.
ps::NuiResolution ResolutionOf(uint32_t flags, uint32_t medium, uint32_t large) {
    if (flags & large) return ps::NuiResolution::R640x480;
    if (flags & medium) return ps::NuiResolution::R320x240;
    return ps::NuiResolution::R80x60;
}

// Any value other than 1 (inferred) or 2 (tracked) reads as 0, so callers meet just three joint
// states.
int32_t JointState(int32_t state) { return state == 1 || state == 2 ? state : 0; }

}  // namespace

KinectDepthPointF SkeletonToDepthPointF(const ps::NuiVector4& p, int32_t resolution) {
    const ps::NuiSize size = ps::KinectV1ResolutionSize(resolution);
    // Guards the divisions below; a point at or behind the camera, or with a NaN depth, maps to
    // the default point.
    if (!(p.z > kMinDepthZ)) return {};
    const float w = float(size.width), h = float(size.height);
    return {w / 2 + p.x / p.z * kDepthFactor * w / 320.0f, h / 2 - p.y / p.z * kDepthFactor * h / 240.0f};
}

KinectDepthPoint SkeletonToDepthPoint(const ps::NuiVector4& p, int32_t resolution) {
    if (!(p.z > kMinDepthZ)) return {};
    const KinectDepthPointF f = SkeletonToDepthPointF(p, resolution);
    // The runtime's 16-bit depth (millimetres beyond 8191 do not fit it).
    return {RoundToInt(f.x), RoundToInt(f.y), uint16_t(DepthKey(p.z))};
}

// Finds the two nearest bodies in one pass, nearest first, with 0 for a place nobody fills. Depths
// of 3 m, 2 m and 2.5 m for ids A, B and C go from {A, 0} to {B, A} and end as {B, C}. Comparisons
// are strict and in whole millimetres, so on a tie the earlier record wins.
std::array<uint32_t, 2> SelectClosestBodies(const ps::NuiSkeletonFrame& frame, bool two) {
    std::array<uint32_t, 2> ids{};
    // Seeded above every depth, so a body at any distance can be chosen.
    uint64_t closest = std::numeric_limits<uint64_t>::max(), second = closest;
    for (const ps::NuiSkeletonData& s : frame.skeletons) {
        if (s.trackingState == 0) continue;
        const uint64_t depth = DepthKey(s.position.z);
        if (depth < closest) {
            // The old nearest body moves down before it is overwritten; otherwise the runner-up
            // would be lost whenever a closer body turns up later in the list.
            ids[1] = ids[0];
            second = closest;
            ids[0] = s.trackingId;
            closest = depth;
        } else if (depth < second) {
            ids[1] = s.trackingId;
            second = depth;
        }
    }
    // The runner-up is tracked in either case and dropped here when one body is wanted.
    if (!two) ids[1] = 0;
    return ids;
}

// Keeps each previously chosen body in its own place while it is still in the frame, then fills
// free places in record order, whatever the distance. With previous {7, 9} and a frame holding 4
// and 9, place 1 keeps 9 and place 0 takes 4, giving {4, 9}. With `two` false, the second place
// stays 0 and its previous id is ignored.
std::array<uint32_t, 2> SelectStickyBodies(const ps::NuiSkeletonFrame& frame, bool two,
                                           const std::array<uint32_t, 2>& previous) {
    const size_t places = two ? 2 : 1;
    std::array<uint32_t, 2> ids{};
    const auto seen = [&](uint32_t id) {
        return id != 0 && std::any_of(frame.skeletons.begin(), frame.skeletons.end(), [&](const auto& s) {
                   return s.trackingState != 0 && s.trackingId == id;
               });
    };
    // All kept bodies are placed before any gap is filled, so that a newcomer for place 0 cannot
    // be the body already held in place 1.
    for (size_t i = 0; i < places; ++i)
        if (seen(previous[i])) ids[i] = previous[i];
    // Shared by both places: the search for the second goes on where the first one ended.
    size_t record = 0;
    for (size_t i = 0; i < places; ++i) {
        if (ids[i] != 0) continue;
        for (; record < frame.skeletons.size(); ++record) {
            const ps::NuiSkeletonData& s = frame.skeletons[record];
            // An empty place holds 0, so this test also passes over a record whose tracking id is
            // 0.
            if (s.trackingState == 0 || s.trackingId == ids[0] || s.trackingId == ids[1]) continue;
            ids[i] = s.trackingId;
            // The break skips the loop's own increment, so the taken record is stepped over here.
            ++record;
            break;
        }
    }
    return ids;
}

// The caller receives a raw pointer and owns the object. No runtime is loaded until init().
IPexilKinectV1* IPexilKinectV1::Create() { return new CKinectV1(); }

// An empty loader selects the default runtime; passing another one replaces the whole function
// table source.
CKinectV1::CKinectV1(ps::KinectV1Loader loader)
    : loader_(loader ? std::move(loader) : ps::KinectV1Loader(&ps::LoadDefaultKinectV1Runtime)) {}

CKinectV1::~CKinectV1() {
    if (sensor_) stop();
    // The sensor was made by a function in entries_, so it is destroyed before the table is
    // emptied.
    sensor_.reset();
    entries_ = {};
}

// Every failure leaves entries_ empty, even if the loader had filled part of it. isAvailable() and
// connect() rely on that: they test the entries themselves and need no separate flag.
bool CKinectV1::init() {
    entries_ = {};
    if (!loader_(entries_)) {
        entries_ = {};
        Logger::WriteLiteral(LogLevel::info, u"Kinect v1 は使用できません。");
        return false;
    }
    if (!entries_.getSensorCount || !entries_.createSensorByIndex) {
        entries_ = {};
        Logger::WriteLiteral(LogLevel::fail,
                             u"Kinect v1: NuiGetSensorCount と NuiCreateSensorByIndex のロードに失敗しました。");
        Logger::WriteLiteral(LogLevel::info, u"Kinect v1 は使用できません。");
        return false;
    }
    Logger::WriteLiteral(LogLevel::info, u"Kinect v1 を使用できます。");
    return true;
}

// Asks the runtime for the sensor count on each call instead of remembering the answer from
// init().
bool CKinectV1::isAvailable() {
    if (!entries_.getSensorCount) return false;
    int32_t count = 0;
    return ps::Succeeded(entries_.getSensorCount(count)) && count != 0;
}

// Opens the sensor at index 0 and does nothing if one is already held. The result stays in a local
// until it is known to be good, and a success code with a null sensor counts as failure.
bool CKinectV1::connect() {
    if (sensor_) return true;
    if (!entries_.getSensorCount || !entries_.createSensorByIndex) return false;
    std::unique_ptr<ps::KinectV1Sensor> sensor;
    if (!ps::Succeeded(entries_.createSensorByIndex(0, sensor)) || !sensor) return false;
    sensor_ = std::move(sensor);
    Logger::WriteLiteral(LogLevel::info, u"Kinect v1 に接続しました。");
    return true;
}

// Validates the stream flags, initializes the runtime with the matching uses, then opens colour,
// depth and skeleton tracking in turn. Depth is required for bodies and body indices alike.
bool CKinectV1::start(uint32_t flags) {
    namespace S = KinectV1Stream;
    if (!connect()) return false;
    // Runs before the flags are checked, so a rejected combination also ends the session that was
    // running.
    stop();
    const bool color = flags & S::AnyColor, depth = flags & S::AnyDepth;
    const bool bodies = flags & S::Body, bodyIndex = flags & S::BodyIndex;
    if (bodies && !depth) {
        Logger::WriteLiteral(LogLevel::fail, u"Body を取得するには Depth を有効にしてください。");
        return false;
    }
    if (bodyIndex && !depth) {
        Logger::WriteLiteral(LogLevel::fail, u"BodyIndex を取得するには Depth を有効にしてください。");
        return false;
    }
    // Player indices come with the depth stream whenever bodies or body
    // indices are asked for.
    const bool playerIndex = bodies || bodyIndex;
    uint32_t init = 0;
    if (bodies) init |= ps::kNuiUsesSkeleton;
    if (color) init |= ps::kNuiUsesColor;
    if (depth) init |= playerIndex ? ps::kNuiUsesDepthAndPlayerIndex : ps::kNuiUsesDepth;
    // A start that fails part-way gives back what it opened.
    const auto fail = [this](const char16_t* text) {
        Logger::WriteLiteral(LogLevel::fail, text);
        // stop() looks at sensor_ and not at started_, which is why it can clean up a start that
        // never completed.
        stop();
        return false;
    };
    if (!ps::Succeeded(sensor_->initialize(init))) return fail(u"Kinect v1 の初期化に失敗しました。");
    // The streams are given raw pointers to these events, so they must exist before the opens and
    // until the sensor is shut down. All three are made whatever the flags; update() checks the
    // flags before polling.
    colorEvent_ = std::make_unique<ps::SensorEvent>();
    depthEvent_ = std::make_unique<ps::SensorEvent>();
    skeletonEvent_ = std::make_unique<ps::SensorEvent>();

    if (color) {
        const ps::NuiResolution res = ResolutionOf(flags, S::Color320x240, S::Color640x480);
        if (!ps::Succeeded(sensor_->imageStreamOpen(ps::NuiImageType::Color, res, 0, 2, colorEvent_.get(),
                                                    colorStream_)))
            return fail(u"Kinect v1 Color の初期化に失敗");
        const ps::NuiSize size = ps::KinectV1ResolutionSize(int32_t(res));
        // readColor() copies straight into this buffer and takes its row size and row count from
        // it, so it must match the opened resolution.
        colorImage_.resize(uint32_t(size.width), uint32_t(size.height), Color(0, 0, 0, 255));
    }
    if (depth) {
        const ps::NuiResolution res = ResolutionOf(flags, S::Depth320x240, S::Depth640x480);
        const ps::NuiImageType type = playerIndex ? ps::NuiImageType::DepthAndPlayerIndex : ps::NuiImageType::Depth;
        bool opened = ps::Succeeded(sensor_->imageStreamOpen(type, res, 0, 2, depthEvent_.get(), depthStream_));
        // A near mode the runtime refuses fails the depth stream too.
        if (opened && (flags & S::NearMode))
            opened = ps::Succeeded(sensor_->imageStreamSetFrameFlags(depthStream_, ps::kNuiImageStreamFlagNearMode));
        if (!opened) return fail(u"Kinect v1 Depth の初期化に失敗");
        const ps::NuiSize size = ps::KinectV1ResolutionSize(int32_t(res));
        depthGrid_.resize(uint32_t(size.width), uint32_t(size.height));
        // Same size as the depth grid, because readDepth() fills both with one index.
        if (bodyIndex) bodyIndexGrid_.resize(uint32_t(size.width), uint32_t(size.height));
    }
    if (bodies) {
        uint32_t skeletonFlags = 0;
        if (flags & S::NearMode) skeletonFlags |= ps::kNuiSkeletonTrackingNearRange;
        if (flags & S::Seated) skeletonFlags |= ps::kNuiSkeletonTrackingSeated;
        if (!ps::Succeeded(sensor_->skeletonTrackingEnable(skeletonEvent_.get(), skeletonFlags)))
            return fail(u"fail: NuiSkeletonTrackingEnable");
    }
    Logger::WriteLiteral(LogLevel::info, u"Kinect を初期化しました。");
    // Set last, since update() and the elevation and accelerometer calls use the sensor on the
    // strength of it.
    started_ = true;
    flags_ = flags;
    return true;
}

void CKinectV1::stop() {
    // Nothing to stop without a sensor.
    if (!sensor_) return;
    for (auto* e : {colorEvent_.get(), depthEvent_.get(), skeletonEvent_.get()})
        if (e) e->reset();
    // Shutdown comes while the events still exist, as the open streams hold pointers to them; they
    // are freed just after.
    sensor_->shutdown();
    colorEvent_.reset();
    depthEvent_.reset();
    skeletonEvent_.reset();
    colorStream_ = depthStream_ = 0;
    colorImage_ = Image();
    depthImage_ = Image();
    bodyIndexImage_ = Image();
    depthGrid_ = {};
    bodyIndexGrid_ = {};
    bodies_ = {};
    flags_ = 0;
    started_ = false;
    newColor_ = newDepth_ = newBodyIndex_ = newBody_ = false;
    // Cleared so that the first read failure of the next session is logged again.
    colorReadFailing_ = depthReadFailing_ = false;
}

// One step of the pump, a no-op until start() has succeeded. Colour and depth are read when their
// events fire, while skeletons are asked for on every call.
void CKinectV1::update() {
    namespace S = KinectV1Stream;
    if (!started_) return;
    sensor_->pumpEvents();
    if ((flags_ & S::AnyColor) && colorEvent_->poll()) readColor();
    if ((flags_ & S::AnyDepth) && depthEvent_->poll()) readDepth();
    // Emptied first because readBodies() can return early; bodies from an earlier call would
    // otherwise linger after everyone has left.
    bodies_ = {};
    if (flags_ & S::Body) readBodies();
}

// Copies a locked frame into tightly packed rows and returns false if it cannot be locked or is
// too small. The last row needs only its pixels, not a full pitch: 480 rows of 2560 bytes at pitch
// 2560 need 2560 * 479 + 2560 = 1228800 bytes.
bool CKinectV1::copyFrame(ps::NuiStream stream, const ps::NuiImageFrame& frame, uint8_t* out, size_t rowBytes,
                          uint32_t rows) {
    ps::NuiLockedRect rect;
    if (!ps::Succeeded(sensor_->frameLockRect(stream, frame, rect))) return false;
    // Rows are `pitch` apart; a rectangle too small for the image is not read.
    const bool fits = rect.bits && rows > 0 && rect.pitch >= 0 && size_t(rect.pitch) >= rowBytes &&
                      rect.size >= 0 && size_t(rect.size) >= size_t(rect.pitch) * (rows - 1) + rowBytes;
    if (fits)
        for (uint32_t y = 0; y < rows; ++y) std::memcpy(out + y * rowBytes, rect.bits + size_t(rect.pitch) * y, rowBytes);
    // Reached whether or not the copy was made, so each successful lock is paired with an unlock.
    sensor_->frameUnlockRect(stream, frame);
    return fits;
}

// Fetches, copies and releases one frame. The return value tells whether pixels were copied, and
// `released` tells separately whether the frame was given back. `released` is not written when no
// frame was obtained, so callers start it at false.
bool CKinectV1::takeFrame(ps::NuiStream stream, bool& failing, const char16_t* failure, uint8_t* out,
                          size_t rowBytes, uint32_t rows, bool& released) {
    ps::NuiImageFrame frame;
    if (!ps::Succeeded(sensor_->imageStreamGetNextFrame(stream, 0, frame))) {
        // Logs the first failure of a run only; the next successful fetch arms the message again.
        if (!std::exchange(failing, true)) Logger::WriteLiteral(LogLevel::fail, failure);
        return false;
    }
    failing = false;
    const bool copied = copyFrame(stream, frame, out, rowBytes, rows);
    // The frame goes back even when the copy failed, since it was taken from the stream either
    // way.
    released = ps::Succeeded(sensor_->imageStreamReleaseFrame(stream, frame));
    if (!released) Logger::WriteLiteral(LogLevel::fail, u"Fail NuiImageStreamReleaseFrame");
    return copied;
}

void CKinectV1::readColor() {
    bool released = false;
    const bool copied = takeFrame(colorStream_, colorReadFailing_, u"Fail GetNextFrame RGB",
                                  reinterpret_cast<uint8_t*>(colorImage_.data()), size_t(colorImage_.width()) * 4,
                                  colorImage_.height(), released);
    // A failed release leaves the image as copied, without a new frame.
    if (!copied || !released) return;
    // BGRX to RGBA.
    Color* p = colorImage_.data();
    for (size_t i = 0, n = size_t(colorImage_.width()) * colorImage_.height(); i < n; ++i) {
        // Bytes 10, 20, 30 arrive as blue, green, red and land in r, g, b; the swap makes them 30,
        // 20, 10. The fourth byte carries no alpha, so it is set opaque.
        std::swap(p[i].r, p[i].b);
        p[i].a = 255;
    }
    newColor_ = true;
}

// Stores the raw 16-bit depth words and derives the body indices from them. Unlike colour, a frame
// that was copied but not released still counts as new.
void CKinectV1::readDepth() {
    namespace S = KinectV1Stream;
    bool released = false;
    if (!takeFrame(depthStream_, depthReadFailing_, u"Fail GetNextFrame Depth",
                   reinterpret_cast<uint8_t*>(depthGrid_.data()), size_t(depthGrid_.width()) * 2, depthGrid_.height(),
                   released))
        return;
    newDepth_ = true;
    if (flags_ & S::BodyIndex) {
        const uint16_t* d = depthGrid_.data();
        uint8_t* b = bodyIndexGrid_.data();
        // The low three bits hold the player index and the bits above hold millimetres: 12003 is
        // 1500 mm with index 3.
        for (size_t i = 0; i < depthGrid_.count(); ++i) b[i] = uint8_t(d[i] & 7);
        newBodyIndex_ = true;
    }
    // The new-body flag follows depth frames; readBodies() does not set it.
    if (flags_ & S::Body) newBody_ = true;
}

// Takes a skeleton frame, smooths it, picks up to two bodies, tells the runtime which to track and
// projects their joints into the depth image. Each early return leaves bodies_ empty, as update()
// cleared it, and the last selection unchanged.
void CKinectV1::readBodies() {
    ps::NuiSkeletonFrame frame;
    if (!ps::Succeeded(sensor_->skeletonGetNextFrame(0, frame))) return;
    const bool anyone = std::any_of(frame.skeletons.begin(), frame.skeletons.end(),
                                    [](const auto& s) { return s.trackingState == 1 || s.trackingState == 2; });
    if (!anyone) return;
    if (!ps::Succeeded(sensor_->transformSmooth(frame))) return;
    skeletonFrame_ = frame;

    // Modes 0 and 1 pick the nearest one or two bodies afresh each frame. The others hold on to
    // earlier choices: 3 keeps two places and any other value keeps one.
    switch (selectionMode_) {
        case 0:
        case 1:
            selectedIds_ = SelectClosestBodies(frame, selectionMode_ == 1);
            break;
        default:
            selectedIds_ = SelectStickyBodies(frame, selectionMode_ == 3, previousIds_);
            previousIds_ = selectedIds_;
            break;
    }
    sensor_->skeletonSetTrackedSkeletons(selectedIds_.data());

    // Joints land in the depth image at the size the depth stream was started with.
    namespace S = KinectV1Stream;
    const int32_t resolution = int32_t(ResolutionOf(flags_, S::Depth320x240, S::Depth640x480));
    for (const ps::NuiSkeletonData& s : frame.skeletons) {
        if (s.trackingState == 0 || (s.trackingId != selectedIds_[0] && s.trackingId != selectedIds_[1])) continue;
        // A body's slot is its place in selectedIds_, not its order in the frame: with {4, 9},
        // body 9 goes to slot 1 even if its record comes first.
        Optional<KinectV1Body>& place = bodies_[s.trackingId == selectedIds_[1] ? 1 : 0];
        // Gives the slot a value before the writes through it below.
        place = KinectV1Body();
        for (size_t j = 0; j < s.joints.size(); ++j) {
            const ps::NuiVector4& p = s.joints[j];
            const KinectDepthPointF d = SkeletonToDepthPointF(p, resolution);
            place->joints[j] = {p.x, p.y, p.z, d.x, d.y, JointState(s.jointStates[j])};
        }
        place->trackingId = s.trackingId;
        place->position = {s.position.x, s.position.y, s.position.z};
        const KinectDepthPointF d = SkeletonToDepthPointF(s.position, resolution);
        place->depthPosition = {d.x, d.y};
    }
}

bool CKinectV1::getColorFrame(Image& image) { return ColorFrame(colorImage_, image, newColor_); }
bool CKinectV1::getColorFrame(DynamicTexture& texture) { return ColorTexture(colorImage_, texture, newColor_); }

bool CKinectV1::getDepthFrame(Image& image, const DepthColorFunction& color) {
    return GridFrame(depthGrid_, image, color, newDepth_, 3);
}
bool CKinectV1::getDepthFrame(DynamicTexture& texture, const DepthColorFunction& color) {
    return GridTexture(depthGrid_, depthImage_, texture, color, newDepth_, 3);
}
bool CKinectV1::getBodyIndexFrame(Image& image, const BodyIndexColorFunction& color) {
    return GridFrame(bodyIndexGrid_, image, color, newBodyIndex_);
}
bool CKinectV1::getBodyIndexFrame(DynamicTexture& texture, const BodyIndexColorFunction& color) {
    return GridTexture(bodyIndexGrid_, bodyIndexImage_, texture, color, newBodyIndex_);
}

// Succeeds even with nobody in view; the caller must check whether each slot is filled.
bool CKinectV1::getBodies(KinectV1Bodies& bodies) {
    bodies = bodies_;
    newBody_ = false;
    return true;
}

// A failed read also gives 0, so it cannot be told from a level sensor.
int32_t CKinectV1::getElevationAngle() {
    int32_t degrees = 0;
    if (!started_ || !ps::Succeeded(sensor_->cameraElevationGetAngle(degrees))) return 0;
    return degrees;
}

void CKinectV1::setElevationAngle(int32_t degrees) {
    // Requests are limited to the tilt range of 27 degrees either way, so 40 becomes 27. The
    // outcome is not reported.
    if (started_) sensor_->cameraElevationSetAngle(std::clamp(degrees, -27, 27));
}

Vec3 CKinectV1::getAccelerometer() {
    ps::NuiVector4 r;
    // A zero vector means no reading, either before start() or after a failed call.
    if (!started_ || !ps::Succeeded(sensor_->accelerometerGetCurrentReading(r))) return {};
    return {r.x, r.y, r.z};
}

}  // namespace pex
