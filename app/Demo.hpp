#pragma once
// What the demo shows and how it reacts to its two keys, apart from the
// drawing itself (app/Main.cpp): the texts and their places, the map's eight
// pie sectors, the colour of each region, and the state a run keeps from
// frame to frame.

#include <array>
#include <cstddef>

#include "app/ColoringProblem.hpp"
#include "core/Color.hpp"
#include "core/Geometry.hpp"
#include "core/String.hpp"

namespace mosaro {

inline constexpr char16_t kFontFace[] = u"UmePlus P Gothic";
inline constexpr int kInstructionFontSize = 18;
inline constexpr int kMessageFontSize = 14;

inline constexpr char16_t kInstructions[] =
    u"Zキーを押すと、一ステップ進みます。\nXキーを押すと、初めからやり直します。";
inline constexpr pex::Vec2 kInstructionsAt{20, 30};
inline constexpr pex::Vec2 kMessageAt{20, 400};
inline constexpr pex::Color kTextColor{255, 255, 255, 255};

// The map: quarter-turn sectors around one centre. Regions 0 to 3 form the
// outer ring; regions 4 to 7, drawn over them with half the radius, the inner
// disc, turned by an eighth of a turn against the ring. Angles in radians,
// clockwise from straight up, as the shape functions take them.
inline constexpr pex::Vec2 kMapCentre{300, 280};
inline constexpr double kSectorAngle = 1.5707963267948966;  // a quarter turn

struct RegionSector {
    double radius;
    double start;
};
inline constexpr std::array<RegionSector, ColoringProblem::RegionCount> kRegionSectors{{
    {100, -1.5707963267948966},
    {100, 0.0},
    {100, 1.5707963267948966},
    {100, 3.141592653589793},
    {50, 3.9269908169872414},
    {50, 2.356194490192345},
    {50, 0.7853981633974483},
    {50, -0.7853981633974483},
}};

// The colour a region shows for its paint (white while unpainted).
pex::Color PaintColor(Paint paint) noexcept;

// A run's state from frame to frame: the problem and the message of the last
// step.
struct DemoState {
    ColoringProblem problem;
    pex::String message;

    // The keys of one frame, in this order: a step when `stepKey` went down,
    // then a fresh problem when `restartKey` went down. The message stays
    // across a restart.
    void react(bool stepKey, bool restartKey);

    pex::Color regionColor(size_t region) const noexcept { return PaintColor(problem.regionPaint(region)); }
};

}  // namespace mosaro
