/*
 * Holds the solver of the eight-region, four-colour map to its tables of propositions and
 * contradictions, to the choices of a single repair and to the path of a whole run. Expected
 * choices are worked out from the generator's fixed numbers (41, 18467, 6334, 26500, 19169,
 * 15724), so one draw more or less shifts the picks after it. That sequence belongs to the thread,
 * not to a problem, and the fixture therefore resets it around each case. Some cases step a
 * ColoringProblem, others link a few Propositions by hand and resolve one Contradiction.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ColoringProblem.hpp"
#include "app/RandomSource.hpp"
#include "core/CharacterSet.hpp"

namespace mosaro {
namespace {

using pex::String;

std::string U8(const String& s) { return pex::CharacterSet::ToUTF8(s); }

std::vector<String> Names(const Array<Proposition*>& list) {
    std::vector<String> names;
    for (const Proposition* p : list) names.push_back(p->name);
    return names;
}

// index must be below the 76 contradictions: 0 to 7 are the unpainted regions, 8 to 75 the
// neighbouring pairs.
const Contradiction& At(const ColoringProblem& problem, size_t index) {
    return *std::next(problem.contradictions().begin(), std::ptrdiff_t(index));
}

const Proposition& Find(const ColoringProblem& problem, const String& name) {
    for (const Proposition& p : problem.propositions()) {
        if (p.name == name) return p;
    }
    // ADD_FAILURE does not end the test, so a valid reference still has to be returned.
    ADD_FAILURE() << "no proposition " << U8(name);
    return problem.propositions()[0];
}

Proposition& Find(ColoringProblem& problem, const String& name) {
    // std::as_const selects the const overload; without it this function would call itself
    // forever. The cast is allowed because the problem itself is not const.
    return const_cast<Proposition&>(Find(std::as_const(problem), name));
}

// The map's neighbouring regions, 0-based, written out independently of the solver.
constexpr std::pair<int, int> Neighbours[17] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                                {6, 7}, {7, 4}, {0, 7}, {1, 6}, {2, 5}, {3, 4},
                                                {0, 4}, {1, 7}, {2, 6}, {3, 5}, {5, 7}};

// Every case starts from the generator's first number, as a new run does.
class ColoringTest : public testing::Test {
protected:
    void SetUp() override { ResetRandom(); }
    void TearDown() override { ResetRandom(); }
};

TEST(ColoringRandom, ReproducesTheClassicSequencePerThread) {
    ResetRandom();
    std::vector<int32_t> first;
    for (int i = 0; i < 5; ++i) first.push_back(DrawRandom());
    EXPECT_EQ(first, (std::vector<int32_t>{41, 18467, 6334, 26500, 19169}));

    // Another thread starts at 1 whatever this one has drawn.
    int32_t other = -1;
    std::thread([&] { other = DrawRandom(); }).join();
    EXPECT_EQ(other, 41);
    // The sixth number of this thread: the other thread's draw did not move its sequence.
    EXPECT_EQ(DrawRandom(), 15724);

    ResetRandom();
    EXPECT_EQ(DrawRandom(), 41);
    ResetRandom();
}

TEST_F(ColoringTest, PropositionsAreFortyInRegionOrderAllOut) {
    const ColoringProblem problem;
    const auto props = problem.propositions();
    ASSERT_EQ(props.size(), 40u);
    const char16_t kinds[] = u"WRGYB";
    for (size_t i = 0; i < props.size(); ++i) {
        // For i = 7, 7 % 5 = 2 gives G and 7 / 5 = 1 gives the digit 2, so the name is G2.
        const String expected = String(1, kinds[i % 5]) + String(1, char16_t(u'1' + i / 5));
        EXPECT_EQ(U8(props[i].name), U8(expected)) << i;
        EXPECT_FALSE(props[i].in) << i;
        EXPECT_TRUE(props[i].out) << i;
        EXPECT_TRUE(props[i].inList.empty()) << i;
    }
}

TEST_F(ColoringTest, OutListsNameTheRegionsOtherColoursInOrder) {
    const ColoringProblem problem;
    // The order matters because a repair picks by index. W lists all four colours, a colour only
    // the other three: W is not among them, so a repair does not turn a painted region back to
    // unpainted.
    const struct {
        const char16_t* name;
        std::vector<String> outList;
    } cases[] = {
        {u"G5", {u"R5", u"Y5", u"B5"}}, {u"W2", {u"R2", u"G2", u"Y2", u"B2"}}, {u"R1", {u"G1", u"Y1", u"B1"}},
        {u"Y3", {u"R3", u"G3", u"B3"}}, {u"B8", {u"R8", u"G8", u"Y8"}},       {u"W8", {u"R8", u"G8", u"Y8", u"B8"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Names(Find(problem, c.name).outList), c.outList) << U8(c.name);
    }
    // Every list points into the problem's own array.
    const auto props = problem.propositions();
    for (const Proposition& p : props) {
        for (const Proposition* q : p.outList) {
            EXPECT_TRUE(q >= props.data() && q < props.data() + props.size()) << U8(p.name);
        }
    }
}

TEST_F(ColoringTest, ContradictionsAreNotPaintedThenFourColoursPerNeighbouringPair) {
    const ColoringProblem problem;
    // 8 regions + 17 pairs * 4 colours = 76.
    ASSERT_EQ(problem.contradictions().size(), 76u);

    // One iterator runs through both loops, so the order of the whole list is checked too.
    auto it = problem.contradictions().begin();
    for (int r = 1; r <= 8; ++r, ++it) {
        const std::string n = std::to_string(r);
        EXPECT_EQ(U8(it->name), "領域" + n + "が塗られていない");
        EXPECT_EQ(Names(it->members), std::vector<String>{pex::CharacterSet::FromUTF8("W" + n)});
    }
    const char* colours[4][2] = {{"赤", "R"}, {"緑", "G"}, {"黄", "Y"}, {"青", "B"}};
    for (const auto& [a, b] : Neighbours) {
        const std::string na = std::to_string(a + 1), nb = std::to_string(b + 1);
        for (const auto& colour : colours) {
            ASSERT_NE(it, problem.contradictions().end());
            EXPECT_EQ(U8(it->name), "領域" + na + "と領域" + nb + "が共に" + colour[0] + "で塗られている");
            EXPECT_EQ(Names(it->members), (std::vector<String>{pex::CharacterSet::FromUTF8(colour[1] + na),
                                                               pex::CharacterSet::FromUTF8(colour[1] + nb)}));
            ++it;
        }
    }

    EXPECT_EQ(U8(At(problem, 8).name), "領域1と領域2が共に赤で塗られている");
    EXPECT_EQ(Names(At(problem, 8).members), (std::vector<String>{u"R1", u"R2"}));
    // 8 + 16 * 4 + 3 = 75: the last pair, {5, 7}, with the last colour.
    EXPECT_EQ(U8(At(problem, 75).name), "領域6と領域8が共に青で塗られている");
    EXPECT_EQ(Names(At(problem, 75).members), (std::vector<String>{u"B6", u"B8"}));
}

TEST_F(ColoringTest, ContradictionIsActiveOnlyWhileEveryMemberIsIn) {
    ColoringProblem problem;
    const auto activeNames = [&] {
        std::vector<std::string> names;
        for (const Contradiction& c : problem.contradictions()) {
            if (c.isActive()) names.push_back(U8(c.name));
        }
        return names;
    };
    EXPECT_TRUE(activeNames().empty());

    Find(problem, u"W4").setIn(true);
    EXPECT_EQ(activeNames(), std::vector<std::string>{"領域4が塗られていない"});
    Find(problem, u"W4").setIn(false);

    Find(problem, u"R1").setIn(true);
    EXPECT_TRUE(activeNames().empty());
    // R1 alone is no contradiction; regions 1 and 2 are neighbours, so their shared red is.
    Find(problem, u"R2").setIn(true);
    EXPECT_EQ(activeNames(), std::vector<std::string>{"領域1と領域2が共に赤で塗られている"});
}

TEST_F(ColoringTest, RegionPaintIsTheFirstColourInOrderRedGreenYellowBlue) {
    ColoringProblem problem;
    EXPECT_EQ(problem.regionPaint(0), Paint::None);
    // Marked from the lowest priority up, so each new colour has to win over those already In.
    problem.proposition(2, Paint::Blue).setIn(true);
    EXPECT_EQ(problem.regionPaint(2), Paint::Blue);
    problem.proposition(2, Paint::Green).setIn(true);
    EXPECT_EQ(problem.regionPaint(2), Paint::Green);
    problem.proposition(2, Paint::Red).setIn(true);
    EXPECT_EQ(problem.regionPaint(2), Paint::Red);
    // Unpainted shows white even while marked In.
    problem.proposition(5, Paint::None).setIn(true);
    EXPECT_EQ(problem.regionPaint(5), Paint::None);
    // Regions are 0 to 7; the index just past them counts as unpainted.
    EXPECT_EQ(problem.regionPaint(8), Paint::None);
}

TEST_F(ColoringTest, FirstStepMarksRegionOneUnpaintedAndSecondPaintsIt) {
    ColoringProblem problem;
    // All of R1, G1, Y1 and B1 are Out, which justifies W1. This step draws nothing, so 41 is
    // still there for the next one.
    EXPECT_EQ(U8(problem.step()), "W1は条件を満たしているため、Inにしました。");
    EXPECT_TRUE(Find(problem, u"W1").in);
    EXPECT_FALSE(Find(problem, u"W1").out);
    for (size_t r = 0; r < 8; ++r) EXPECT_EQ(problem.regionPaint(r), Paint::None);

    // Draws 41 and 18467: the only member W1, then entry 18467 % 4 = 3 of its outList.
    EXPECT_EQ(U8(problem.step()), "矛盾「領域1が塗られていない」を解消するため、\nB1をInに、W1をOutにしました。");
    EXPECT_TRUE(Find(problem, u"W1").out);
    EXPECT_EQ(problem.regionPaint(0), Paint::Blue);
    for (const char16_t* name : {u"R1", u"G1", u"Y1"}) EXPECT_TRUE(Find(problem, name).out) << U8(name);

    // Nothing is contradictory now, so the next region is marked unpainted.
    EXPECT_EQ(U8(problem.step()), "W2は条件を満たしているため、Inにしました。");
}

TEST_F(ColoringTest, RepairPicksMemberFirstThenItsAlternative) {
    ColoringProblem problem;
    Find(problem, u"R1").setIn(true);
    Find(problem, u"R2").setIn(true);
    // A copy is enough: its members point at the problem's own propositions, so resolving it
    // changes the problem.
    Contradiction both = At(problem, 8);
    ASSERT_TRUE(both.isActive());
    // 41 % 2 = 1 picks R2; 18467 % 3 = 2 picks B2 from [G2, Y2, B2].
    EXPECT_EQ(U8(both.resolve()),
              "矛盾「領域1と領域2が共に赤で塗られている」を解消するため、\nB2をInに、R2をOutにしました。");
    EXPECT_TRUE(Find(problem, u"R1").in);
    EXPECT_TRUE(Find(problem, u"R2").out);
    EXPECT_TRUE(Find(problem, u"B2").in);
    EXPECT_FALSE(both.isActive());
}

TEST_F(ColoringTest, RepairRetriesWhenTheAlternativeIsNotJustified) {
    // `kept`'s only alternative is blocked by `blocker`, so the first attempt
    // (41 % 2 = 1 picks `kept`) must put `kept` back; the second attempt
    // (6334 % 2 = 0) moves `moved` to `spare`.
    Proposition blocker{u"X", false, false, {}, {}};
    // Both flags start false; setIn gives in and out opposite values.
    blocker.setIn(true);
    Proposition blocked{u"S1", false, false, {}, {&blocker}};
    blocked.setIn(false);
    Proposition spare{u"S2", false, false, {}, {}};
    spare.setIn(false);
    Proposition kept{u"P1", false, false, {}, {&blocked}};
    kept.setIn(true);
    Proposition moved{u"P2", false, false, {}, {&spare}};
    moved.setIn(true);
    // The order decides what the draws pick: index 0 is moved, index 1 is kept.
    Contradiction c{u"テスト", {&moved, &kept}};

    // The draws in turn: 41 picks kept, 18467 % 1 = 0 its blocked alternative, then 6334 picks
    // moved and 26500 % 1 = 0 spare.
    EXPECT_EQ(U8(c.resolve()), "矛盾「テスト」を解消するため、\nS2をInに、P2をOutにしました。");
    EXPECT_TRUE(kept.in);
    EXPECT_FALSE(kept.out);
    EXPECT_TRUE(moved.out);
    EXPECT_TRUE(spare.in);
    EXPECT_TRUE(blocked.out);
    EXPECT_EQ(DrawRandom(), 19169);  // exactly four draws were used
}

// An empty list has no index to pick, so both cases have to be recognised before the first draw;
// the result is then an empty message.
TEST_F(ColoringTest, RepairWithNothingToSwitchToChangesNothing) {
    Proposition lone{u"P", false, false, {}, {}};
    lone.setIn(true);
    Contradiction noMembers{u"空", {}};
    Contradiction noAlternative{u"行き場なし", {&lone}};
    EXPECT_TRUE(noMembers.resolve().empty());
    EXPECT_TRUE(noAlternative.resolve().empty());
    EXPECT_TRUE(lone.in);
    EXPECT_EQ(DrawRandom(), 41);  // and draws nothing
}

// The problem is new but the generator is not: the messages depend on where the calling thread's
// sequence stands.
std::vector<String> StepMessages(int steps) {
    ColoringProblem problem;
    std::vector<String> messages;
    for (int i = 0; i < steps; ++i) messages.push_back(problem.step());
    return messages;
}

TEST_F(ColoringTest, SameSequenceInEveryRun) {
    // 70 goes past the 62 steps a solution takes, so the last 8 messages are the one for a
    // finished map.
    const std::vector<String> first = StepMessages(70);
    ResetRandom();
    EXPECT_EQ(StepMessages(70), first);
    // A fresh thread starts where a fresh run does.
    std::vector<String> onThread;
    std::thread([&] { onThread = StepMessages(70); }).join();
    EXPECT_EQ(onThread, first);
}

TEST_F(ColoringTest, NewProblemContinuesTheGeneratorAndStartsOver) {
    ColoringProblem problem;
    problem.step();
    problem.step();  // uses 41 and 18467
    problem.step();
    ASSERT_TRUE(Find(problem, u"W2").in);

    // Only the problem is replaced. The sequence stands after 41 and 18467, as the first and third
    // steps drew nothing.
    problem = ColoringProblem();
    for (size_t r = 0; r < 8; ++r) EXPECT_EQ(problem.regionPaint(r), Paint::None);
    for (const Proposition& p : problem.propositions()) EXPECT_TRUE(p.out) << U8(p.name);
    EXPECT_EQ(U8(problem.step()), "W1は条件を満たしているため、Inにしました。");
    // The generator goes on: 6334 % 1 = 0, 26500 % 4 = 0 picks R1.
    EXPECT_EQ(U8(problem.step()), "矛盾「領域1が塗られていない」を解消するため、\nR1をInに、W1をOutにしました。");
    EXPECT_EQ(problem.regionPaint(0), Paint::Red);
    // The moved-in lists point into the new problem's array.
    EXPECT_EQ(&problem.proposition(0, Paint::Green).outList[0]->name, &problem.proposition(0, Paint::Red).name);
}

TEST_F(ColoringTest, SteppingToTheEndPaintsEveryRegionUnlikeItsNeighbours) {
    const std::string solved = "矛盾なく解き終わりました。";
    ColoringProblem problem;
    int steps = 0;
    String message;
    while (U8(message = problem.step()) != solved) {
        // The count takes in only steps before the solved message; the limit ends a run that would
        // not finish.
        ASSERT_LT(++steps, 10000) << "no solution after " << steps << " steps";
    }
    // The generator's fixed sequence always takes the same path.
    EXPECT_EQ(steps, 62);

    for (size_t r = 0; r < 8; ++r) {
        int colours = 0;
        // in adds 0 or 1, so a region painted twice shows as 2, which regionPaint would hide by
        // returning the first colour.
        for (Paint c : {Paint::Red, Paint::Green, Paint::Yellow, Paint::Blue}) colours += problem.proposition(r, c).in;
        EXPECT_EQ(colours, 1) << "region " << r + 1;
        EXPECT_TRUE(problem.proposition(r, Paint::None).out) << "region " << r + 1;
    }
    for (const auto& [a, b] : Neighbours) {
        EXPECT_NE(problem.regionPaint(size_t(a)), problem.regionPaint(size_t(b))) << a + 1 << " and " << b + 1;
    }
    for (const Contradiction& c : problem.contradictions()) EXPECT_FALSE(c.isActive()) << U8(c.name);

    // Once solved, further steps may only repeat the message; the flags before and after show that
    // nothing moves.
    std::vector<bool> before;
    for (const Proposition& p : problem.propositions()) before.push_back(p.in);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(U8(problem.step()), solved);
    std::vector<bool> after;
    for (const Proposition& p : problem.propositions()) after.push_back(p.in);
    EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace mosaro
