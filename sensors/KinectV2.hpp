/*
 * Declares the interface callers hold, the class behind it and the plain records they exchange.
 * The expected order is init(), start() with a mask of sources, then update() once per frame,
 * after which the has-new queries tell whether a get call brings something fresh. Results are
 * stored by value in the component, so queries and get calls work from that copy rather than from
 * the runtime. Two sets of flags run side by side: one tells which readers run, the other which
 * stored frames have not been taken yet.
 */
#pragma once
// The second-generation depth sensor (engine slot 27): colour, depth, body
// index, up to six bodies with 25 joints mapped into the colour and depth
// images, infrared and the audio beam. Each source is enabled or paused on
// its own and polled once per frame for its latest frame.

#include <array>
#include <cstdint>
#include <memory>

#include "core/Engine.hpp"
#include "core/Geometry.hpp"
#include "core/Grid.hpp"
#include "core/Optional.hpp"
#include "image/Image.hpp"
#include "platform/sensors/KinectV2Runtime.hpp"
#include "sensors/SensorFrames.hpp"

namespace pex {

// Bits of CKinectV2::start.
namespace KinectV2Source {
// Each source has its own bit, so they combine with |: Color, Depth and Body together give 0xB.
inline constexpr uint32_t Color = 0x1;
inline constexpr uint32_t Depth = 0x2;
inline constexpr uint32_t BodyIndex = 0x4;
inline constexpr uint32_t Body = 0x8;
inline constexpr uint32_t Infrared = 0x10;
inline constexpr uint32_t Audio = 0x20;
}  // namespace KinectV2Source

// readBodyFrame() fills this by position from a brace list, so the order of the fields must match
// that list.
struct KinectV2Joint {
    // Camera space, metres.
    double x = 0, y = 0, z = 0;
    // Where the coordinate mapper puts the joint in the colour and depth images.
    double colorX = 0, colorY = 0;
    double depthX = 0, depthY = 0;
    // The runtime's value passed on unchanged: 0 not tracked, 1 inferred, 2 tracked.
    int32_t trackingState = 0;
};

struct KinectV2Body {
    // Indexed by the runtime's joint number; it must hold at least kV2JointCount entries, the
    // bound of the loop that fills it.
    std::array<KinectV2Joint, 25> joints{};
    Vec2 lean;
    // Hand states keep the runtime's numbering.
    int32_t leftHandState = 0;
    int32_t rightHandState = 0;
    bool leftHandHighConfidence = false;
    bool rightHandHighConfidence = false;
};

using KinectV2Bodies = std::array<Optional<KinectV2Body>, 6>;

// Widened from the runtime's floats.
struct KinectV2AudioBeam {
    double angle = 0;
    double confidence = 0;
};

// Pausing a source does not discard its last frame: the stored data and its new flag outlive the
// enabled state.
class IPexilKinectV2 : public IPexilComponent {
public:
    // The object is made with new and passes to the caller.
    static IPexilKinectV2* Create();

    virtual bool init() = 0;
    // More than a query, as it may fetch the sensor object.
    virtual bool isAvailable() = 0;
    // False when the sensor could not be opened with all its readers. A later call replaces the
    // whole set, pausing sources left out of the mask.
    virtual bool start(uint32_t sources) = 0;
    virtual void update() = 0;

    // False before a successful start() or when the runtime refuses; asking for the state already
    // in force succeeds.
    virtual bool setColorEnabled(bool enabled) = 0;
    virtual bool isColorEnabled() const = 0;
    virtual bool hasNewColorFrame() const = 0;
    // A texture that already has another size is refused and the frame stays new.
    virtual bool getColorFrame(DynamicTexture& texture) = 0;
    // Gives the last frame again if it was taken before, so check hasNewColorFrame() to avoid
    // repeated work.
    virtual bool getColorFrame(Image& image) = 0;

    virtual bool setDepthEnabled(bool enabled) = 0;
    virtual bool isDepthEnabled() const = 0;
    virtual bool hasNewDepthFrame() const = 0;
    // Millimetres.
    virtual const Grid<uint16_t>& depthGrid() const = 0;
    // The function runs once per pixel during this call; an empty one makes the call return false.
    virtual bool getDepthFrame(DynamicTexture& texture, const DepthColorFunction& color) = 0;
    virtual bool getDepthFrame(Image& image, const DepthColorFunction& color) = 0;

    virtual bool setBodyIndexEnabled(bool enabled) = 0;
    virtual bool isBodyIndexEnabled() const = 0;
    virtual bool hasNewBodyIndexFrame() const = 0;
    // Refers to the live grid, which the next update() may resize, so do not keep its data pointer
    // across frames.
    virtual const Grid<uint8_t>& bodyIndexGrid() const = 0;
    virtual bool getBodyIndexFrame(DynamicTexture& texture, const BodyIndexColorFunction& color) = 0;
    virtual bool getBodyIndexFrame(Image& image, const BodyIndexColorFunction& color) = 0;

    virtual bool setBodyEnabled(bool enabled) = 0;
    virtual bool isBodyEnabled() const = 0;
    virtual bool hasNewBodyFrame() const = 0;
    // An empty slot means no tracked body there.
    virtual bool getBodies(KinectV2Bodies& bodies) = 0;

    virtual bool setInfraredEnabled(bool enabled) = 0;
    virtual bool isInfraredEnabled() const = 0;
    virtual bool hasNewInfraredFrame() const = 0;
    virtual const Grid<uint16_t>& infraredGrid() const = 0;
    virtual bool getInfraredFrame(DynamicTexture& texture, const DepthColorFunction& color) = 0;
    virtual bool getInfraredFrame(Image& image, const DepthColorFunction& color) = 0;

    virtual bool setAudioEnabled(bool enabled) = 0;
    virtual bool isAudioEnabled() const = 0;
    virtual bool hasNewAudioBeam() const = 0;
    virtual bool getAudioBeam(KinectV2AudioBeam& beam) = 0;
};

class CKinectV2 : public IPexilKinectV2 {
public:
    // No runtime (the platform has none) unless a loader is given.
    explicit CKinectV2(platform::sensors::KinectV2Loader loader = nullptr);
    ~CKinectV2() override;
    // Copying is ruled out because the object owns the sensor and its readers.
    CKinectV2(const CKinectV2&) = delete;
    CKinectV2& operator=(const CKinectV2&) = delete;

    bool init() override;
    bool isAvailable() override;
    bool start(uint32_t sources) override;
    void update() override;

    bool setColorEnabled(bool enabled) override;
    bool isColorEnabled() const override { return colorEnabled_; }
    bool hasNewColorFrame() const override { return newColor_; }
    bool getColorFrame(DynamicTexture& texture) override;
    bool getColorFrame(Image& image) override;

    bool setDepthEnabled(bool enabled) override;
    bool isDepthEnabled() const override { return depthEnabled_; }
    bool hasNewDepthFrame() const override { return newDepth_; }
    const Grid<uint16_t>& depthGrid() const override { return depthGrid_; }
    bool getDepthFrame(DynamicTexture& texture, const DepthColorFunction& color) override;
    bool getDepthFrame(Image& image, const DepthColorFunction& color) override;

    bool setBodyIndexEnabled(bool enabled) override;
    bool isBodyIndexEnabled() const override { return bodyIndexEnabled_; }
    bool hasNewBodyIndexFrame() const override { return newBodyIndex_; }
    const Grid<uint8_t>& bodyIndexGrid() const override { return bodyIndexGrid_; }
    bool getBodyIndexFrame(DynamicTexture& texture, const BodyIndexColorFunction& color) override;
    bool getBodyIndexFrame(Image& image, const BodyIndexColorFunction& color) override;

    bool setBodyEnabled(bool enabled) override;
    bool isBodyEnabled() const override { return bodyEnabled_; }
    bool hasNewBodyFrame() const override { return newBody_; }
    bool getBodies(KinectV2Bodies& bodies) override;

    bool setInfraredEnabled(bool enabled) override;
    bool isInfraredEnabled() const override { return infraredEnabled_; }
    bool hasNewInfraredFrame() const override { return newInfrared_; }
    const Grid<uint16_t>& infraredGrid() const override { return infraredGrid_; }
    bool getInfraredFrame(DynamicTexture& texture, const DepthColorFunction& color) override;
    bool getInfraredFrame(Image& image, const DepthColorFunction& color) override;

    bool setAudioEnabled(bool enabled) override;
    bool isAudioEnabled() const override { return audioEnabled_; }
    bool hasNewAudioBeam() const override { return newAudio_; }
    bool getAudioBeam(KinectV2AudioBeam& beam) override;

private:
    // True with the sensor, every reader and the mapper open; on false nothing is left open.
    bool openSensor();
    // Releases the readers and the mapper, and closes an opened sensor.
    void releaseSensor();
    // The read methods use their reader without a null test; update() calls them only on an open
    // sensor with the source enabled.
    void readColorFrame();
    void readDepthFrame();
    void readBodyIndexFrame();
    void readBodyFrame();
    void readInfraredFrame();
    void readAudioBeam();

    // Null while the sensor is closed.
    template <class Frame>
    using Reader = std::unique_ptr<platform::sensors::V2Reader<Frame>>;

    platform::sensors::KinectV2Loader loader_;
    platform::sensors::KinectV2EntryPoints entries_;
    std::unique_ptr<platform::sensors::KinectV2Sensor> sensor_;
    Reader<platform::sensors::V2ColorFrame> colorReader_;
    Reader<platform::sensors::V2DepthFrame> depthReader_;
    Reader<platform::sensors::V2BodyIndexFrame> bodyIndexReader_;
    std::unique_ptr<platform::sensors::V2CoordinateMapper> mapper_;
    Reader<platform::sensors::V2BodyFrame> bodyReader_;
    // Kept between frames because the runtime refreshes these objects in place; dropped together
    // with the body reader.
    platform::sensors::V2Bodies bodyObjects_;
    Reader<platform::sensors::V2InfraredFrame> infraredReader_;
    Reader<platform::sensors::V2AudioBeamFrameList> audioReader_;

    Image colorImage_;
    // Scratch pictures for the texture overloads; the image overloads paint straight into the
    // caller's image.
    Image depthImage_, bodyIndexImage_, infraredImage_;
    Grid<uint16_t> depthGrid_;
    Grid<uint8_t> bodyIndexGrid_;
    // Shares its slot index with bodyObjects_, so it needs at least as many places.
    KinectV2Bodies bodies_;
    Grid<uint16_t> infraredGrid_;
    KinectV2AudioBeam audioBeam_;
    int32_t colorWidth_ = 0, colorHeight_ = 0;
    // True from a successful open() until releaseSensor(), including the time while readers are
    // being opened.
    bool opened_ = false;
    // Raised by the read methods and lowered by the get call that takes the data; a newer frame
    // overwrites one not taken.
    bool newColor_ = false, newDepth_ = false, newBodyIndex_ = false, newBody_ = false, newInfrared_ = false,
         newAudio_ = false;
    // True while the matching reader runs, false while it is paused or closed.
    bool colorEnabled_ = false, depthEnabled_ = false, bodyIndexEnabled_ = false, bodyEnabled_ = false,
         infraredEnabled_ = false, audioEnabled_ = false;
};

}  // namespace pex
