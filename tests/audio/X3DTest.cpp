/*
 * Feeds a single-channel emitter and a listener through the spatial calculation and checks the
 * speaker gains, low-pass coefficient and Doppler factor it writes. Each run needs a handle set up
 * by Initialize with a speaker mask and a speed of sound; Calc then supplies the output buffers
 * and asks for all four results at once.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/x3d/X3D.hpp"

namespace pex::platform::x3d {
namespace {

constexpr uint32_t kFlags = kCalculateMatrix | kCalculateDelay | kCalculateLpfDirect | kCalculateDoppler;

// Tests read matrix and delays directly, because the pointers in dsp are set inside Calc and a
// copy of the struct would not redirect them. The arrays have room for eight destination channels.
struct PanRun {
    Result result;
    float matrix[8];
    float delays[8];
    DspSettings dsp;
};

PanRun Calc(const Handle& h, const Emitter& e, const Listener& l = {}, uint32_t dst = 2) {
    PanRun r{};
    r.dsp.matrixCoefficients = r.matrix;
    r.dsp.delayTimes = r.delays;
    r.dsp.srcChannelCount = 1;
    r.dsp.dstChannelCount = dst;
    r.result = Calculate(h, l, e, kFlags, r.dsp);
    return r;
}

Emitter At(float x, float y, float z, float scaler = 1.0f) {
    Emitter e;
    e.position = {x, y, z};
    e.curveDistanceScaler = scaler;
    return e;
}

TEST(X3D, PansByDirectionInTheListenerFrame) {
    Handle h;
    ASSERT_EQ(Initialize(0x3, 343.5f, h), kOk);
    const PanRun right = Calc(h, At(1, 0, 0));
    ASSERT_EQ(right.result, kOk);
    EXPECT_GT(right.matrix[1], right.matrix[0]);
    EXPECT_NEAR(right.matrix[1], 1.0f, 1e-6);
    const PanRun left = Calc(h, At(-1, 0, 0));
    EXPECT_GT(left.matrix[0], left.matrix[1]);
    const PanRun front = Calc(h, At(0, 0, 1));
    EXPECT_NEAR(front.matrix[0], front.matrix[1], 1e-6);
    EXPECT_NEAR(front.matrix[0] * front.matrix[0] + front.matrix[1] * front.matrix[1], 1.0f, 1e-5);  // equal power
    EXPECT_EQ(front.delays[0], 0.0f);

    // A listener turned to face +x hears a source at +z on its left.
    Listener turned;
    turned.orientFront = {1, 0, 0};
    const PanRun turnedRun = Calc(h, At(0, 0, 1), turned);
    EXPECT_GT(turnedRun.matrix[0], turnedRun.matrix[1]);
}

TEST(X3D, GainAndLowPassFollowTheDistance) {
    Handle h;
    ASSERT_EQ(Initialize(0x3, 343.5f, h), kOk);
    struct Case {
        float distance;
        float gain;
        float lpf;
    };
    // With a scaler of 2 the gain stays 1 up to distance 2 and is then 2 / distance, so 8 gives
    // 0.25. The low-pass value falls linearly from 1 to 0.75 over the same range, so distance 1
    // gives 0.875, and then stays there.
    const Case cases[] = {{0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 0.875f}, {2.0f, 1.0f, 0.75f}, {4.0f, 0.5f, 0.75f},
                          {8.0f, 0.25f, 0.75f}};
    for (const auto& c : cases) {
        const PanRun r = Calc(h, At(0, 0, c.distance, 2.0f));
        ASSERT_EQ(r.result, kOk);
        // Panning splits power between the two speakers, so the total gain is the root of the
        // summed squares, not the plain sum.
        EXPECT_NEAR(std::hypot(r.matrix[0], r.matrix[1]), c.gain, 1e-5) << c.distance;
        EXPECT_NEAR(r.dsp.lpfDirectCoefficient, c.lpf, 1e-6) << c.distance;
    }
}

TEST(X3D, DopplerRisesWhenApproaching) {
    Handle h;
    ASSERT_EQ(Initialize(0x3, 343.5f, h), kOk);
    Emitter approaching = At(0, 0, 10);
    approaching.velocity = {0, 0, -30};
    EXPECT_GT(Calc(h, approaching).dsp.dopplerFactor, 1.0f);
    Emitter leaving = At(0, 0, 10);
    leaving.velocity = {0, 0, 30};
    EXPECT_LT(Calc(h, leaving).dsp.dopplerFactor, 1.0f);
    Listener towards;
    towards.velocity = {0, 0, 30};
    EXPECT_GT(Calc(h, At(0, 0, 10), towards).dsp.dopplerFactor, 1.0f);
    Emitter supersonic = At(0, 0, 10);
    // Far beyond the speed of sound the textbook ratio c / (c - v) turns negative, so the factor
    // has to be limited to stay finite and above 1.
    supersonic.velocity = {0, 0, -1e6f};
    const float f = Calc(h, supersonic).dsp.dopplerFactor;
    EXPECT_TRUE(std::isfinite(f));
    EXPECT_GT(f, 1.0f);
}

TEST(X3D, SurroundMaskSpreadsOverItsSpeakers) {
    Handle h;
    // 0x3F has six bits set, one per speaker, so the destination count must be 6.
    ASSERT_EQ(Initialize(0x3F, 343.5f, h), kOk);
    const PanRun r = Calc(h, At(0, 0, -1), {}, 6);  // behind
    ASSERT_EQ(r.result, kOk);
    EXPECT_NEAR(r.matrix[4], r.matrix[5], 1e-5);  // back left and right
    EXPECT_GT(r.matrix[4], 0.5f);
    EXPECT_EQ(r.matrix[3], 0.0f);  // nothing to the low-frequency channel
    float power = 0;
    for (int i = 0; i < 6; ++i) power += r.matrix[i] * r.matrix[i];
    EXPECT_NEAR(power, 1.0f, 1e-5);
    EXPECT_EQ(Calc(h, At(0, 0, 1), {}, 2).result, kInvalidArg);  // wrong destination count
}

TEST(X3D, UninitialisedOrBadSetupIsRefused) {
    Handle h;
    EXPECT_EQ(Calc(h, At(1, 0, 0)).result, kFail);
    EXPECT_EQ(Initialize(0, 343.5f, h), kInvalidArg);
    // A refused Initialize leaves the handle unusable, but a later valid call on the same handle
    // succeeds.
    EXPECT_FALSE(h.initialised);
    EXPECT_EQ(Initialize(0x3, 0.0f, h), kInvalidArg);
    ASSERT_EQ(Initialize(0x3, 343.5f, h), kOk);
    Emitter stereo = At(1, 0, 0);
    // The emitter now claims two channels while Calc still passes a source count of 1.
    stereo.channelCount = 2;
    EXPECT_EQ(Calc(h, stereo).result, kInvalidArg);
}

}  // namespace
}  // namespace pex::platform::x3d
