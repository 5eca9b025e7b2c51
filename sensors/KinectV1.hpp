#pragma once
// The first-generation depth sensor (engine slot 26): colour, depth, the
// per-pixel body index, up to two skeletons, the elevation motor and the
// accelerometer, all polled once per frame without waiting. The runtime is
// reached through platform/sensors; without it the component answers empty.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/Color.hpp"
#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/Grid.hpp"
#include "core/Optional.hpp"
#include "image/Image.hpp"
#include "platform/sensors/KinectV1Runtime.hpp"
#include "sensors/SensorFrames.hpp"

namespace pex {

// Bits of CKinectV1::start. Colour and depth take the highest size bit set.
namespace KinectV1Stream {
inline constexpr uint32_t Color80x60 = 0x1;
inline constexpr uint32_t Color320x240 = 0x2;
inline constexpr uint32_t Color640x480 = 0x4;
inline constexpr uint32_t Depth80x60 = 0x8;
inline constexpr uint32_t Depth320x240 = 0x10;
inline constexpr uint32_t Depth640x480 = 0x20;
inline constexpr uint32_t BodyIndex = 0x40;
inline constexpr uint32_t Body = 0x80;
inline constexpr uint32_t NearMode = 0x1000;
inline constexpr uint32_t Seated = 0x2000;
inline constexpr uint32_t AnyColor = 0x7;
inline constexpr uint32_t AnyDepth = 0x38;
}  // namespace KinectV1Stream

struct KinectV1Joint {
    // Camera space, metres.
    double x = 0, y = 0, z = 0;
    // Position in the depth image.
    double depthX = 0, depthY = 0;
    // 0 not tracked, 1 inferred, 2 tracked.
    int32_t trackingState = 0;
};

struct KinectV1Body {
    std::array<KinectV1Joint, 20> joints{};
    Vec3 position;
    Vec2 depthPosition;
    uint32_t trackingId = 0;
};

using KinectV1Bodies = std::array<Optional<KinectV1Body>, 2>;

class IPexilKinectV1 : public IPexilComponent {
public:
    static IPexilKinectV1* Create();

    virtual bool init() = 0;
    virtual bool connect() = 0;
    virtual bool isAvailable() = 0;
    virtual bool start(uint32_t flags) = 0;
    virtual void stop() = 0;
    virtual void update() = 0;
    virtual bool hasNewColorFrame() const = 0;
    virtual bool getColorFrame(DynamicTexture& texture) = 0;
    virtual bool getColorFrame(Image& image) = 0;
    virtual bool hasNewDepthFrame() const = 0;
    // Millimetres shifted left by 3, the player index in the low 3 bits.
    virtual const Grid<uint16_t>& depthGrid() const = 0;
    // The function is given millimetres.
    virtual bool getDepthFrame(DynamicTexture& texture, const DepthColorFunction& color) = 0;
    virtual bool getDepthFrame(Image& image, const DepthColorFunction& color) = 0;
    virtual bool hasNewBodyIndexFrame() const = 0;
    virtual const Grid<uint8_t>& bodyIndexGrid() const = 0;
    virtual bool getBodyIndexFrame(DynamicTexture& texture, const BodyIndexColorFunction& color) = 0;
    virtual bool getBodyIndexFrame(Image& image, const BodyIndexColorFunction& color) = 0;
    virtual bool hasNewBodyFrame() const = 0;
    virtual bool getBodies(KinectV1Bodies& bodies) = 0;
    virtual int32_t getElevationAngle() = 0;
    virtual void setElevationAngle(int32_t degrees) = 0;
    virtual Vec3 getAccelerometer() = 0;
};

// A camera-space point in the depth image at a resolution index (0 to 3:
// 80 x 60 up to 1280 x 960): rounded to integers with the depth in
// millimetres shifted left by 3, or as floats. A point whose z is not above
// 2^-23 gives zeros.
struct KinectDepthPoint {
    int32_t x = 0, y = 0;
    uint16_t depth = 0;
};
struct KinectDepthPointF {
    float x = 0, y = 0;
};
KinectDepthPoint SkeletonToDepthPoint(const platform::sensors::NuiVector4& point, int32_t resolution);
KinectDepthPointF SkeletonToDepthPointF(const platform::sensors::NuiVector4& point, int32_t resolution);

// Body selection over the skeleton records whose state is not 0: the
// closest (smallest depth of the body position) one or two, nearer first;
// or sticky, each place keeping its previous id while that skeleton is still
// seen and empty places filled in record order. Unused places hold id 0.
std::array<uint32_t, 2> SelectClosestBodies(const platform::sensors::NuiSkeletonFrame& frame, bool two);
std::array<uint32_t, 2> SelectStickyBodies(const platform::sensors::NuiSkeletonFrame& frame, bool two,
                                           const std::array<uint32_t, 2>& previous);

class CKinectV1 : public IPexilKinectV1 {
public:
    // The system runtime (libfreenect) unless a loader is given.
    explicit CKinectV1(platform::sensors::KinectV1Loader loader = nullptr);
    ~CKinectV1() override;
    CKinectV1(const CKinectV1&) = delete;
    CKinectV1& operator=(const CKinectV1&) = delete;

    bool init() override;
    bool connect() override;
    bool isAvailable() override;
    bool start(uint32_t flags) override;
    void stop() override;
    void update() override;
    bool hasNewColorFrame() const override { return newColor_; }
    bool getColorFrame(DynamicTexture& texture) override;
    bool getColorFrame(Image& image) override;
    bool hasNewDepthFrame() const override { return newDepth_; }
    const Grid<uint16_t>& depthGrid() const override { return depthGrid_; }
    bool getDepthFrame(DynamicTexture& texture, const DepthColorFunction& color) override;
    bool getDepthFrame(Image& image, const DepthColorFunction& color) override;
    bool hasNewBodyIndexFrame() const override { return newBodyIndex_; }
    const Grid<uint8_t>& bodyIndexGrid() const override { return bodyIndexGrid_; }
    bool getBodyIndexFrame(DynamicTexture& texture, const BodyIndexColorFunction& color) override;
    bool getBodyIndexFrame(Image& image, const BodyIndexColorFunction& color) override;
    bool hasNewBodyFrame() const override { return newBody_; }
    bool getBodies(KinectV1Bodies& bodies) override;
    int32_t getElevationAngle() override;
    void setElevationAngle(int32_t degrees) override;
    Vec3 getAccelerometer() override;

private:
    void readColor();
    void readDepth();
    void readBodies();
    // Copies a locked frame row by row into `rowBytes` x `rows` bytes.
    bool copyFrame(platform::sensors::NuiStream stream, const platform::sensors::NuiImageFrame& frame, uint8_t* out,
                   size_t rowBytes, uint32_t rows);
    // Takes, copies and releases the stream's next frame: true when copied.
    // A failed take is logged at the start of each run of failures, a
    // failed release every time.
    bool takeFrame(platform::sensors::NuiStream stream, bool& failing, const char16_t* failure, uint8_t* out,
                   size_t rowBytes, uint32_t rows, bool& released);

    platform::sensors::KinectV1Loader loader_;
    platform::sensors::KinectV1EntryPoints entries_;
    std::unique_ptr<platform::sensors::KinectV1Sensor> sensor_;
    std::unique_ptr<platform::sensors::SensorEvent> colorEvent_, depthEvent_, skeletonEvent_;
    platform::sensors::NuiStream colorStream_ = 0, depthStream_ = 0;
    uint32_t flags_ = 0;
    Image colorImage_;
    Image depthImage_, bodyIndexImage_;
    Grid<uint16_t> depthGrid_;
    Grid<uint8_t> bodyIndexGrid_;
    KinectV1Bodies bodies_;
    platform::sensors::NuiSkeletonFrame skeletonFrame_;
    std::array<uint32_t, 2> selectedIds_{};
    std::array<uint32_t, 2> previousIds_{};
    // 0 closest one, 1 closest two, 2 sticky one, 3 sticky two.
    int32_t selectionMode_ = 1;
    bool started_ = false;
    bool newColor_ = false, newDepth_ = false, newBodyIndex_ = false, newBody_ = false;
    // Set while frame reads keep failing, so each run of failures is logged once.
    bool colorReadFailing_ = false, depthReadFailing_ = false;
};

}  // namespace pex
