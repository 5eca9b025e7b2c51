/*
 * Drives a Kinect v2 through the loaded runtime and keeps the latest data of every source for the
 * caller to pick up. init() must come first, since start() gets the sensor through the entry
 * points it loads; start() then opens the sensor with all its readers and pauses those not asked
 * for. update() polls the enabled readers, stores what it reads in the component's own images,
 * grids and records, and raises a new-data flag. The get methods hand out that stored copy and
 * lower the flag. releaseSensor() undoes an open for both the destructor and a failed start.
 */
#include "sensors/KinectV2.hpp"

#include "core/Logger.hpp"

namespace pex {

namespace ps = platform::sensors;

namespace {

// Sides no sensor gives are taken as a failed read.
constexpr int32_t kMaxSide = 16384;

// The time is asked for only as a check and is not kept. The side limit also keeps later sizes
// within 32 bits: 16384 x 16384 is 2^28 elements, and at 4 bytes per colour pixel 2^30 bytes, so
// the casts to uint32_t in the read methods lose nothing.
template <class Frame>
bool ReadSize(Frame& frame, ps::V2FrameDescription& d) {
    int64_t time = 0;
    return ps::Succeeded(frame.relativeTime(time)) && ps::Succeeded(frame.frameDescription(d)) && d.width > 0 &&
           d.height > 0 && d.width <= kMaxSide && d.height <= kMaxSide;
}

// Pauses or resumes a reader when its state changes.
template <class Reader>
bool SetEnabled(Reader& reader, bool& flag, bool enabled) {
    // The reader is null while the sensor is closed, so the switches answer false before a
    // successful start().
    if (!reader) return false;
    if (flag != enabled) {
        // The flag follows only an accepted change, so after a refusal the same call can be tried
        // again.
        if (!ps::Succeeded(reader->setPaused(!enabled))) return false;
        flag = enabled;
    }
    return true;
}

// A frame of a grid source: the grid sized to the frame and filled from it.
template <class Frame, class T>
bool ReadGrid(ps::V2Reader<Frame>& reader, Grid<T>& grid) {
    std::unique_ptr<Frame> frame;
    ps::V2FrameDescription d;
    // Having no frame ready ends here too. These checks come before the resize, so the previous
    // grid stays as it was.
    if (!ps::Succeeded(reader.acquireLatestFrame(frame)) || !frame || !ReadSize(*frame, d)) return false;
    // A depth frame must also answer both reliable distances; the values are not applied as limits
    // to the grid.
    if constexpr (std::is_same_v<Frame, ps::V2DepthFrame>) {
        uint16_t nearest = 0, farthest = 0;
        if (!ps::Succeeded(frame->depthMinReliableDistance(nearest)) ||
            !ps::Succeeded(frame->depthMaxReliableDistance(farthest)))
            return false;
    }
    grid.resize(uint32_t(d.width), uint32_t(d.height));
    // The count is in elements, not bytes: a 512 x 424 frame passes 217088.
    return ps::Succeeded(frame->copyFrameDataToArray(uint32_t(grid.count()), grid.data()));
}

}  // namespace

IPexilKinectV2* IPexilKinectV2::Create() { return new CKinectV2(); }

CKinectV2::CKinectV2(ps::KinectV2Loader loader)
    : loader_(loader ? std::move(loader) : ps::KinectV2Loader(&ps::LoadDefaultKinectV2Runtime)) {}

CKinectV2::~CKinectV2() {
    // The readers and the mapper go before the sensor they came from, and the entry points go
    // last.
    releaseSensor();
    sensor_.reset();
    entries_ = {};
}

// Loads the entry points only; no sensor is opened yet. A loader that finds no runtime is logged
// as information, a missing function as a failure. Both leave entries_ empty, which isAvailable()
// and openSensor() test.
bool CKinectV2::init() {
    entries_ = {};
    if (!loader_(entries_)) {
        entries_ = {};
        Logger::WriteLiteral(LogLevel::info, u"Kinect v2 は使用できません。");
        return false;
    }
    if (!entries_.getDefaultKinectSensor) {
        entries_ = {};
        Logger::WriteLiteral(LogLevel::fail, u"Kinect v2: GetDefaultKinectSensor のロードに失敗しました。");
        Logger::WriteLiteral(LogLevel::info, u"Kinect v2 は使用できません。");
        return false;
    }
    Logger::WriteLiteral(LogLevel::info, u"Kinect v2 を使用できます。");
    return true;
}

// Before start() this gets the default sensor object and keeps it for openSensor(); once opened,
// the sensor itself is asked on each call.
bool CKinectV2::isAvailable() {
    if (!entries_.getDefaultKinectSensor) return false;
    if (!opened_) {
        if (sensor_) return true;
        return ps::Succeeded(entries_.getDefaultKinectSensor(sensor_)) && sensor_;
    }
    bool available = false;
    return ps::Succeeded(sensor_->isAvailable(available)) && available;
}

bool CKinectV2::openSensor() {
    if (opened_) return true;
    if (!entries_.getDefaultKinectSensor) return false;
    // A sensor object kept from isAvailable() or from an earlier failed start is used again.
    if (!sensor_ && (!ps::Succeeded(entries_.getDefaultKinectSensor(sensor_)) || !sensor_)) {
        sensor_.reset();
        Logger::WriteLiteral(LogLevel::info, u"Kinect v2 センサーを使用できません。");
        return false;
    }
    Logger::WriteLiteral(LogLevel::info, u"Kinect v2 センサーを使用できます。");
    if (!ps::Succeeded(sensor_->open())) {
        Logger::WriteLiteral(LogLevel::fail, u"IKinectSensor::Open() に失敗しました。");
        return false;
    }
    // Set before the readers are opened, because releaseSensor() closes the sensor only when this
    // is true.
    opened_ = true;
    // The chain stops at the first failure; the null tests catch a call that reports success
    // without giving an object.
    const bool all = ps::Succeeded(sensor_->openColorReader(colorReader_)) && colorReader_ &&
                     ps::Succeeded(sensor_->openDepthReader(depthReader_)) && depthReader_ &&
                     ps::Succeeded(sensor_->openBodyIndexReader(bodyIndexReader_)) && bodyIndexReader_ &&
                     ps::Succeeded(sensor_->coordinateMapper(mapper_)) && mapper_ &&
                     ps::Succeeded(sensor_->openBodyReader(bodyReader_)) && bodyReader_ &&
                     ps::Succeeded(sensor_->openInfraredReader(infraredReader_)) && infraredReader_ &&
                     ps::Succeeded(sensor_->openAudioBeamReader(audioReader_)) && audioReader_;
    // A partial open gives back what it opened, so a retry starts afresh.
    if (!all) releaseSensor();
    return all;
}

// Keeps sensor_ for a retry. Frames already read and their new-data flags stay, so the get methods
// still work afterwards.
void CKinectV2::releaseSensor() {
    colorReader_.reset();
    depthReader_.reset();
    bodyIndexReader_.reset();
    mapper_.reset();
    bodyReader_.reset();
    bodyObjects_ = {};
    infraredReader_.reset();
    audioReader_.reset();
    if (opened_ && sensor_) sensor_->close();
    opened_ = false;
    colorEnabled_ = depthEnabled_ = bodyIndexEnabled_ = bodyEnabled_ = infraredEnabled_ = audioEnabled_ = false;
}

// On an open sensor every source is switched to match the mask: 0x9 enables colour and body and
// pauses the other four. The result is then true even if a single switch was refused.
bool CKinectV2::start(uint32_t sources) {
    namespace S = KinectV2Source;
    if (opened_) {
        setColorEnabled(sources & S::Color);
        setDepthEnabled(sources & S::Depth);
        setBodyIndexEnabled(sources & S::BodyIndex);
        setBodyEnabled(sources & S::Body);
        setInfraredEnabled(sources & S::Infrared);
        setAudioEnabled(sources & S::Audio);
        return true;
    }
    if (!openSensor()) return false;
    // New readers run: those not asked for are paused.
    const auto first = [sources](auto& reader, bool& flag, uint32_t bit) {
        // SetEnabled would not do here: after openSensor() the flags are false while the readers
        // already run, so asking it for false would look like no change and leave the reader
        // running.
        if (sources & bit)
            flag = true;
        else
            reader->setPaused(true);
    };
    first(colorReader_, colorEnabled_, S::Color);
    first(depthReader_, depthEnabled_, S::Depth);
    first(bodyIndexReader_, bodyIndexEnabled_, S::BodyIndex);
    first(bodyReader_, bodyEnabled_, S::Body);
    first(infraredReader_, infraredEnabled_, S::Infrared);
    first(audioReader_, audioEnabled_, S::Audio);
    return true;
}

bool CKinectV2::setColorEnabled(bool enabled) { return SetEnabled(colorReader_, colorEnabled_, enabled); }
bool CKinectV2::setDepthEnabled(bool enabled) { return SetEnabled(depthReader_, depthEnabled_, enabled); }
bool CKinectV2::setBodyIndexEnabled(bool enabled) {
    return SetEnabled(bodyIndexReader_, bodyIndexEnabled_, enabled);
}
bool CKinectV2::setBodyEnabled(bool enabled) { return SetEnabled(bodyReader_, bodyEnabled_, enabled); }
bool CKinectV2::setInfraredEnabled(bool enabled) { return SetEnabled(infraredReader_, infraredEnabled_, enabled); }
bool CKinectV2::setAudioEnabled(bool enabled) { return SetEnabled(audioReader_, audioEnabled_, enabled); }

void CKinectV2::update() {
    // Once opened, isAvailable() asks the runtime, so reads are skipped while the sensor is away
    // and go on when it is back, with the readers still open.
    if (!opened_ || !isAvailable()) return;
    if (colorEnabled_) readColorFrame();
    if (depthEnabled_) readDepthFrame();
    if (bodyIndexEnabled_) readBodyIndexFrame();
    if (bodyEnabled_) readBodyFrame();
    if (infraredEnabled_) readInfraredFrame();
    if (audioEnabled_) readAudioBeam();
}

void CKinectV2::readColorFrame() {
    std::unique_ptr<ps::V2ColorFrame> frame;
    ps::V2FrameDescription d;
    int32_t format = 0;
    // The raw format must be readable for the frame to count, although the pixels are copied
    // converted whatever it is.
    if (!ps::Succeeded(colorReader_->acquireLatestFrame(frame)) || !frame || !ReadSize(*frame, d) ||
        !ps::Succeeded(frame->rawColorImageFormat(format)))
        return;
    colorWidth_ = d.width;
    colorHeight_ = d.height;
    colorImage_.resize(uint32_t(d.width), uint32_t(d.height));
    // This size is in bytes, unlike the element count in ReadGrid: 1920 x 1080 x 4 is 8294400.
    if (ps::Succeeded(frame->copyConvertedFrameDataToArray(uint32_t(colorImage_.width() * colorImage_.height() * 4),
                                                           reinterpret_cast<uint8_t*>(colorImage_.data()))))
        newColor_ = true;
}

void CKinectV2::readDepthFrame() {
    if (ReadGrid(*depthReader_, depthGrid_)) newDepth_ = true;
}

void CKinectV2::readBodyIndexFrame() {
    if (ReadGrid(*bodyIndexReader_, bodyIndexGrid_)) newBodyIndex_ = true;
}

void CKinectV2::readInfraredFrame() {
    if (ReadGrid(*infraredReader_, infraredGrid_)) newInfrared_ = true;
}

void CKinectV2::readBodyFrame() {
    std::unique_ptr<ps::V2BodyFrame> frame;
    if (!ps::Succeeded(bodyReader_->acquireLatestFrame(frame)) || !frame ||
        !ps::Succeeded(frame->getAndRefreshBodyData(bodyObjects_)))
        return;
    // Cleared only after the refresh has succeeded, so a poll without a new frame keeps the last
    // bodies.
    bodies_ = {};
    // A body stays at its runtime slot, so there can be gaps: with slots 0 and 3 tracked, the
    // others are empty. A body whose joints cannot be read is left out as well.
    for (size_t slot = 0; slot < bodyObjects_.size(); ++slot) {
        ps::V2Body* body = bodyObjects_[slot].get();
        bool tracked = false;
        std::array<ps::V2Joint, ps::kV2JointCount> joints{};
        if (!body || !ps::Succeeded(body->isTracked(tracked)) || !tracked ||
            !ps::Succeeded(body->getJoints(uint32_t(joints.size()), joints.data())))
            continue;
        KinectV2Body b;
        for (size_t j = 0; j < joints.size(); ++j) {
            const ps::V2CameraPoint& p = joints[j].position;
            ps::V2Point color, depth;
            // Both image positions are worked out now, so getBodies() needs no mapper later.
            mapper_->mapCameraPointToColorSpace(p, color);
            mapper_->mapCameraPointToDepthSpace(p, depth);
            b.joints[j] = {p.x, p.y, p.z, color.x, color.y, depth.x, depth.y, joints[j].trackingState};
        }
        int32_t leftConfidence = 0, rightConfidence = 0;
        body->handLeftState(b.leftHandState);
        body->handRightState(b.rightHandState);
        body->handLeftConfidence(leftConfidence);
        body->handRightConfidence(rightConfidence);
        // Only 1 counts as high confidence; a value still at its initial 0 gives false.
        b.leftHandHighConfidence = leftConfidence == 1;
        b.rightHandHighConfidence = rightConfidence == 1;
        ps::V2Point lean;
        body->lean(lean);
        b.lean = {lean.x, lean.y};
        bodies_[slot] = b;
    }
    // Raised even when no slot is tracked, so the caller also learns that the last body has gone.
    newBody_ = true;
}

// Takes the first sub-frame of the first beam. Locals are destroyed in reverse order, so the
// sub-frame goes before its beam and the beam before the list.
void CKinectV2::readAudioBeam() {
    std::unique_ptr<ps::V2AudioBeamFrameList> list;
    std::unique_ptr<ps::V2AudioBeamFrame> beam;
    std::unique_ptr<ps::V2AudioBeamSubFrame> sub;
    float angle = 0, confidence = 0;
    if (!ps::Succeeded(audioReader_->acquireLatestFrame(list)) || !list ||
        !ps::Succeeded(list->openAudioBeamFrame(0, beam)) || !beam || !ps::Succeeded(beam->getSubFrame(0, sub)) ||
        !sub || !ps::Succeeded(sub->beamAngle(angle)) || !ps::Succeeded(sub->beamAngleConfidence(confidence)))
        return;
    audioBeam_ = {angle, confidence};
    newAudio_ = true;
}

bool CKinectV2::getColorFrame(Image& image) { return ColorFrame(colorImage_, image, newColor_); }
bool CKinectV2::getColorFrame(DynamicTexture& texture) { return ColorTexture(colorImage_, texture, newColor_); }

// The elements are already millimetres, so the default shift of 0 stands and the function gets
// them unchanged.
bool CKinectV2::getDepthFrame(Image& image, const DepthColorFunction& color) {
    return GridFrame(depthGrid_, image, color, newDepth_);
}
bool CKinectV2::getDepthFrame(DynamicTexture& texture, const DepthColorFunction& color) {
    // The picture is painted into depthImage_ before the texture's size is tested; on a mismatch
    // the flag stays raised.
    return GridTexture(depthGrid_, depthImage_, texture, color, newDepth_);
}
bool CKinectV2::getBodyIndexFrame(Image& image, const BodyIndexColorFunction& color) {
    return GridFrame(bodyIndexGrid_, image, color, newBodyIndex_);
}
bool CKinectV2::getBodyIndexFrame(DynamicTexture& texture, const BodyIndexColorFunction& color) {
    return GridTexture(bodyIndexGrid_, bodyIndexImage_, texture, color, newBodyIndex_);
}
// Infrared elements are 16 bits wide like depth, which is why the depth colour type serves here.
bool CKinectV2::getInfraredFrame(Image& image, const DepthColorFunction& color) {
    return GridFrame(infraredGrid_, image, color, newInfrared_);
}
bool CKinectV2::getInfraredFrame(DynamicTexture& texture, const DepthColorFunction& color) {
    return GridTexture(infraredGrid_, infraredImage_, texture, color, newInfrared_);
}

// Succeeds without a new frame too, handing out the last bodies, or empty slots before the first
// frame; hasNewBodyFrame() tells the difference.
bool CKinectV2::getBodies(KinectV2Bodies& bodies) {
    bodies = bodies_;
    newBody_ = false;
    return true;
}

// Works like getBodies(): before the first beam is read the result is zeros.
bool CKinectV2::getAudioBeam(KinectV2AudioBeam& beam) {
    beam = audioBeam_;
    newAudio_ = false;
    return true;
}

}  // namespace pex
