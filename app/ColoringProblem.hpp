#pragma once
// The four-colour demo's problem: a fixed map of eight regions painted with
// four colours by a small truth-maintenance scheme. Each region has five
// propositions (unpainted, red, green, yellow, blue), each In or Out; each
// contradiction is a set of propositions that must not all be In at once.
// One call of step() performs one reasoning step and explains it in a
// sentence. Everything here runs on the main thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <span>

#include "core/String.hpp"

namespace mosaro {

using pex::Array;
using pex::String;

struct Proposition {
    String name;
    bool in = false;
    bool out = true;
    // Propositions that must all be In (inList) and all be Out (outList) for
    // this one to be justified.
    Array<Proposition*> inList;
    Array<Proposition*> outList;

    // Writes both flags: In when `value`, else Out.
    void setIn(bool value) noexcept {
        in = value;
        out = !value;
    }
    // Every entry of inList In and every entry of outList Out; empty lists
    // count as satisfied.
    bool isJustified() const noexcept;
};

struct Contradiction {
    String name;
    Array<Proposition*> members;

    // Every member In.
    bool isActive() const noexcept;

    // Repairs this contradiction: picks a random member, switches it Out and
    // a random justified alternative from its outList In, retrying until an
    // alternative is justified. Returns the sentence that explains the
    // repair. Gives an empty text and changes nothing when no member has an
    // alternative at all (nothing could ever be repaired then).
    String resolve();
};

// What a region shows. The values are also the offsets of the region's
// propositions: None is its "W" (unpainted) entry.
enum class Paint : uint8_t { None = 0, Red = 1, Green = 2, Yellow = 3, Blue = 4 };

class ColoringProblem {
public:
    static constexpr size_t RegionCount = 8;
    static constexpr size_t PropositionsPerRegion = 5;

    // Neighbouring regions, 0-based, in the order their contradictions are made.
    struct Neighbours {
        uint8_t a;
        uint8_t b;
    };
    static constexpr std::array<Neighbours, 17> Adjacency{{{0, 1},
                                                           {1, 2},
                                                           {2, 3},
                                                           {3, 0},
                                                           {4, 5},
                                                           {5, 6},
                                                           {6, 7},
                                                           {7, 4},
                                                           {0, 7},
                                                           {1, 6},
                                                           {2, 5},
                                                           {3, 4},
                                                           {0, 4},
                                                           {1, 7},
                                                           {2, 6},
                                                           {3, 5},
                                                           {5, 7}}};

    // A fresh problem: every proposition Out, no contradiction active.
    ColoringProblem();
    ~ColoringProblem();

    // The lists point into this problem's own array, so a copy would point
    // into the original; a new problem replaces an old one by moving, which
    // keeps the array (and every pointer into it) intact.
    ColoringProblem(const ColoringProblem&) = delete;
    ColoringProblem& operator=(const ColoringProblem&) = delete;
    ColoringProblem(ColoringProblem&&) noexcept = default;
    ColoringProblem& operator=(ColoringProblem&&) noexcept = default;

    // One reasoning step: repairs the first active contradiction; else makes
    // the first proposition that is Out and justified In; else reports that
    // the problem is solved. Returns the sentence that explains the step.
    String step();

    // The colour region `region` (0-based) shows: the first of red, green,
    // yellow, blue whose proposition is In, else None. None for a region
    // outside the map.
    Paint regionPaint(size_t region) const noexcept;

    // W1, R1, G1, Y1, B1, W2, ..., B8. The array never grows.
    std::span<Proposition> propositions() noexcept { return propositions_; }
    std::span<const Proposition> propositions() const noexcept { return propositions_; }
    // Region `region` (0-based)'s proposition for `paint`.
    Proposition& proposition(size_t region, Paint paint) noexcept {
        return propositions_[region * PropositionsPerRegion + size_t(paint)];
    }
    const Proposition& proposition(size_t region, Paint paint) const noexcept {
        return propositions_[region * PropositionsPerRegion + size_t(paint)];
    }

    // In search order: one "not painted" per region, then four colour
    // contradictions per neighbouring pair.
    const std::list<Contradiction>& contradictions() const noexcept { return contradictions_; }

private:
    Array<Proposition> propositions_;
    std::list<Contradiction> contradictions_;
};

}  // namespace mosaro
