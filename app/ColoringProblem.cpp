/*
 * Solves the map colouring by repairing conflicts one at a time. The constructor wires
 * propositions to each other through their outLists and groups them into contradictions;
 * afterwards step() changes just the In/Out flags. A step looks for an active contradiction first
 * and hands it to resolve(), and lets in a justified proposition when there is none. regionPaint()
 * reads the colours back from the same flags. The order of both containers and of the random draws
 * decides which sentence comes next.
 */
#include "app/ColoringProblem.hpp"

#include <algorithm>

#include "app/RandomSource.hpp"
#include "core/Format.hpp"

namespace mosaro {

bool Proposition::isJustified() const noexcept {
    return std::all_of(inList.begin(), inList.end(), [](const Proposition* p) { return p->in; }) &&
           std::all_of(outList.begin(), outList.end(), [](const Proposition* p) { return p->out; });
}

bool Contradiction::isActive() const noexcept {
    return std::all_of(members.begin(), members.end(), [](const Proposition* p) { return p->in; });
}

String Contradiction::resolve() {
    const auto hasAlternative = [](const Proposition* p) { return !p->outList.empty(); };
    // Without this exit the loop below could not end. It also catches an empty member list, for
    // which none_of is true, so the modulo below does not divide by zero.
    if (std::none_of(members.begin(), members.end(), hasAlternative)) return String();

    for (;;) {
        // Two draws per attempt: the member first, then its alternative.
        Proposition* p = members[size_t(DrawRandom()) % members.size()];
        if (!hasAlternative(p)) continue;
        Proposition* s = p->outList[size_t(DrawRandom()) % p->outList.size()];
        // A colour stands in the outLists of its region's other colours, so p has to go Out before
        // s is tested: G1 cannot be justified while R1 is In.
        p->setIn(false);
        if (s->isJustified()) {
            s->setIn(true);
            return pex::Format(u"矛盾「", name, u"」を解消するため、\n", s->name, u"をInに、", p->name,
                               u"をOutにしました。");
        }
        // After a failed attempt p returns to In if its own lists still allow it; otherwise it
        // stays Out while the drawing goes on.
        if (p->isJustified()) p->setIn(true);
    }
}

ColoringProblem::ColoringProblem() {
    // The order must match the values of Paint, because proposition() computes region * 5 + paint:
    // region 2 with Green gives entry 12, named G3.
    static constexpr char16_t Kinds[PropositionsPerRegion] = {u'W', u'R', u'G', u'Y', u'B'};
    static constexpr const char16_t* ColorNames[4] = {u"赤", u"緑", u"黄", u"青"};

    // The array is complete before any list points into it, and never grows.
    propositions_.reserve(RegionCount * PropositionsPerRegion);
    for (size_t r = 0; r < RegionCount; ++r) {
        for (char16_t kind : Kinds) {
            Proposition p;
            p.name = pex::Format(kind, int32_t(r + 1));
            propositions_.push_back(std::move(p));
        }
    }

    static constexpr Paint Colors[4] = {Paint::Red, Paint::Green, Paint::Yellow, Paint::Blue};
    for (size_t r = 0; r < RegionCount; ++r) {
        // A colour is justified while the region's other colours are Out.
        for (Paint color : Colors) {
            Proposition& p = proposition(r, color);
            for (Paint other : Colors) {
                if (other != color) p.outList.push_back(&proposition(r, other));
            }
        }
        // Unpainted is justified while every colour is Out.
        Proposition& unpainted = proposition(r, Paint::None);
        for (Paint color : Colors) unpainted.outList.push_back(&proposition(r, color));

        contradictions_.push_back(
            {pex::Format(u"領域", int32_t(r + 1), u"が塗られていない"), Array<Proposition*>{&unpainted}});
    }

    for (const Neighbours& pair : Adjacency) {
        for (size_t c = 0; c < 4; ++c) {
            contradictions_.push_back({pex::Format(u"領域", int32_t(pair.a + 1), u"と領域", int32_t(pair.b + 1),
                                                   u"が共に", ColorNames[c], u"で塗られている"),
                                       Array<Proposition*>{&proposition(pair.a, Colors[c]),
                                                           &proposition(pair.b, Colors[c])}});
        }
    }
}

ColoringProblem::~ColoringProblem() = default;

String ColoringProblem::step() {
    for (Contradiction& c : contradictions_) {
        if (c.isActive()) return c.resolve();
    }
    // W precedes its region's colours, so an uncoloured region first gets W In, which activates
    // its contradiction for the following step.
    for (Proposition& p : propositions_) {
        if (!p.in && p.isJustified()) {
            p.setIn(true);
            return p.name + u"は条件を満たしているため、Inにしました。";
        }
    }
    return u"矛盾なく解き終わりました。";
}

Paint ColoringProblem::regionPaint(size_t region) const noexcept {
    if (region >= RegionCount) return Paint::None;
    for (Paint color : {Paint::Red, Paint::Green, Paint::Yellow, Paint::Blue}) {
        if (proposition(region, color).in) return color;
    }
    return Paint::None;
}

}  // namespace mosaro
