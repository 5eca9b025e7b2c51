/*
 * Tests three registries that own or share objects and call them back: timed effects grouped by
 * id, assets grouped by name and tag, and add-ons with unique names. Small fakes count the calls
 * they receive and return a chosen result, and their logs live outside them so that destruction
 * can be checked too. Effect tests run on a hand-driven clock, and asset and add-on tests capture
 * the log to compare messages word for word. Several cases change a registry from inside its own
 * update pass.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "TestUtil.hpp"
#include "core/Addon.hpp"
#include "core/Asset.hpp"
#include "core/Clock.hpp"
#include "core/Effect.hpp"

namespace pex {
namespace {

// ---- Effects ----

// What an effect saw, kept outside it so that it can be read after the effect is gone.
struct EffectLog {
    std::vector<double> ages;
    bool destroyed = false;
};

// Records the age passed to each call. Returning false asks the registry to drop the effect, and
// the destructor flag tells a dropped effect from one that is kept but not called.
class ProbeEffect : public IEffect {
public:
    ProbeEffect(std::shared_ptr<EffectLog> log, bool result = true) : log_(std::move(log)), result_(result) {}
    ~ProbeEffect() override { log_->destroyed = true; }
    bool update(double elapsedSeconds) override {
        log_->ages.push_back(elapsedSeconds);
        return result_;
    }

private:
    std::shared_ptr<EffectLog> log_;
    bool result_;
};

// Replaces the clock's counter with now_, at 1000000 ticks per second, so time moves only when a
// test calls advance. The counter is installed before init so that init already runs on the fake
// time.
class EffectTest : public ::testing::Test {
protected:
    void SetUp() override {
        now_ = 1000000;  // the clock does not start at 0
        ClockSeam::SetCounter([] { return now_; }, 1000000);
        ASSERT_TRUE(effects_.init());
    }
    // The seam is set through static calls and not owned by the fixture, so it is reset for the
    // tests that follow.
    void TearDown() override { ClockSeam::Reset(); }

    // Rounds to whole ticks, since truncation could lose one when the product lands just below an
    // integer; 0.000001 s is one tick.
    static void advance(double seconds) { now_ += uint64_t(std::llround(seconds * 1e6)); }

    // Adds a probe to `id` and returns its log.
    std::shared_ptr<EffectLog> addProbe(uint32_t id, bool result = true) {
        auto log = std::make_shared<EffectLog>();
        effects_.add(id, std::make_unique<ProbeEffect>(log, result));
        return log;
    }

    // Static so that the lambda in SetUp can read it without a capture; SetUp gives it the same
    // start value for each test.
    static inline uint64_t now_ = 0;
    CEffect effects_;
};

TEST_F(EffectTest, AnEffectIsCalledWithItsAgeUntilItIsOlderThanTenSeconds) {
    const uint32_t id = effects_.create();
    ASSERT_NE(id, 0u);
    // Added before the first update: the first interval counts as 0, so the
    // effect starts at age 0 instead of being dropped at once.
    const auto log = addProbe(id);
    effects_.update(id);
    // The steps add up to exactly 10 seconds, the last age at which the effect is still called.
    for (double step : {4.0, 4.0, 2.0}) {
        advance(step);
        effects_.update(id);
    }
    EXPECT_EQ(log->ages, (std::vector<double>{0.0, 4.0, 8.0, 10.0}));  // exactly 10 is still called
    EXPECT_EQ(effects_.count(id), 1);
    // One tick past the limit is enough: the effect is removed without a final call, so the log
    // stays at four entries.
    advance(0.000001);
    effects_.update(id);
    EXPECT_EQ(log->ages.size(), 4u) << "an effect past 10 seconds is not called";
    EXPECT_TRUE(log->destroyed);
    EXPECT_EQ(effects_.count(id), 0);
}

TEST_F(EffectTest, SpeedScalesTheAgeingAndNeverBreaksOnOddValues) {
    const double inf = std::numeric_limits<double>::infinity();
    // Each row lists the ages the probe was called with, so a short list means later updates
    // skipped it. Speed 2.0 gives 0, 2, 4. With 1e300 the age passes 10 on the first step and the
    // effect is dropped, while a NaN speed leaves the age at 0.
    const struct {
        double speed;
        std::vector<double> ages;  // after updates 1 s apart
        int32_t remaining;
    } cases[] = {
        {2.0, {0.0, 2.0, 4.0}, 1},
        {0.0, {0.0, 0.0, 0.0}, 1},
        {0.5, {0.0, 0.5, 1.0}, 1},
        {-1.0, {0.0}, 1},  // ages fall below 0: kept, not called
        {1e300, {0.0}, 0},
        {inf, {0.0}, 0},
        {-1e300, {0.0}, 1},
        {-inf, {0.0}, 1},
        {std::nan(""), {0.0, 0.0, 0.0}, 1},
    };
    for (const auto& c : cases) {
        const uint32_t id = effects_.create();
        const auto log = addProbe(id);
        // This update runs before the speed is set, so every row starts with a call at age 0 and
        // the speed acts only on the two later steps.
        effects_.update(id);
        effects_.setSpeed(id, c.speed);
        for (int i = 0; i < 2; ++i) {
            advance(1.0);
            effects_.update(id);
        }
        EXPECT_EQ(log->ages, c.ages) << c.speed;
        EXPECT_EQ(effects_.count(id), c.remaining) << c.speed;
        // NaN never compares equal to itself, so that row cannot check the value read back.
        if (!std::isnan(c.speed)) {
            EXPECT_EQ(effects_.getSpeed(id), c.speed);
        }
    }
}

TEST_F(EffectTest, FinishedEffectsDropOutAndTheOthersKeepTheirOrder) {
    const uint32_t id = effects_.create();
    std::vector<int> order;
    struct Ordered : IEffect {
        Ordered(std::vector<int>& order, int tag, bool result) : order(order), tag(tag), result(result) {}
        bool update(double) override { return order.push_back(tag), result; }
        std::vector<int>& order;
        int tag;
        bool result;
    };
    // Only tag 2 returns false: it is called in the first pass and missing from the second, which
    // gives 1, 2, 3, 4 and then 1, 3, 4.
    for (int tag : {1, 2, 3, 4}) effects_.add(id, std::make_unique<Ordered>(order, tag, tag != 2));
    // A null effect is ignored, so the count stays at 4.
    effects_.add(id, nullptr);
    EXPECT_EQ(effects_.count(id), 4);
    effects_.update(id);
    effects_.update(id);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 1, 3, 4}));
    EXPECT_EQ(effects_.count(id), 3);

    effects_.clear(id);
    EXPECT_EQ(effects_.count(id), 0);
}

TEST_F(EffectTest, PauseFreezesAgesAndRefusesNewEffects) {
    const uint32_t id = effects_.create();
    const auto log = addProbe(id);
    effects_.update(id);
    advance(1.0);
    effects_.update(id);

    effects_.pause(id);
    EXPECT_TRUE(effects_.isPaused(id));
    // The paused id does not keep the new effect, and as add took ownership of it, it is destroyed
    // at once.
    const auto refused = addProbe(id);
    EXPECT_TRUE(refused->destroyed);
    EXPECT_EQ(effects_.count(id), 1);
    // These five seconds are used up by the update made during the pause. After the resume only
    // the next two count, so the age goes from 1 to 3.
    advance(5.0);
    effects_.update(id);  // called with its unchanged age
    effects_.resume(id);
    EXPECT_FALSE(effects_.isPaused(id));
    advance(2.0);
    effects_.update(id);
    EXPECT_EQ(log->ages, (std::vector<double>{0.0, 1.0, 1.0, 3.0}));

    // Paused and resumed with no update between: the long gap does not count.
    effects_.pause(id);
    effects_.resume(id);
    // The first update after a pause adds no time, even when it comes after the resume. If the 100
    // seconds counted, the effect would pass the limit and be dropped.
    advance(100.0);
    effects_.update(id);
    EXPECT_EQ(log->ages.back(), 3.0);
    EXPECT_EQ(effects_.count(id), 1);
}

TEST_F(EffectTest, IdsAreSeparateAndUnknownIdsUseTheNullData) {
    const uint32_t a = effects_.create();
    const uint32_t b = effects_.create();
    ASSERT_NE(a, b);
    const auto log = addProbe(a);
    // Changing the speed of b must leave a at its default of 1.0.
    effects_.setSpeed(b, 3.0);
    EXPECT_EQ(effects_.count(b), 0);
    EXPECT_EQ(effects_.getSpeed(a), 1.0);

    // No create call returned this id, so the probe lands in the data of id 0 and is counted
    // there.
    addProbe(4242);
    EXPECT_EQ(effects_.count(0), 1);
    effects_.release(0);  // ignored: the null data stays
    EXPECT_EQ(effects_.count(0), 1);

    effects_.release(a);
    EXPECT_TRUE(log->destroyed);
    EXPECT_EQ(effects_.count(a), 1) << "a released id reads the null data";
}

TEST_F(EffectTest, AnEffectMayAddEffectsToItsOwnIdDuringTheUpdate) {
    const uint32_t id = effects_.create();
    // Adds to the list that is being walked, then returns false to remove itself. The pass must
    // therefore not hold references into the list across a call.
    struct Spawner : IEffect {
        Spawner(CEffect& effects, uint32_t id, std::shared_ptr<EffectLog> child) : effects(effects), id(id), child(child) {}
        bool update(double) override {
            // Enough to make the list move in memory.
            for (int i = 0; i < 64; ++i) effects.add(id, std::make_unique<ProbeEffect>(child));
            return false;
        }
        CEffect& effects;
        uint32_t id;
        std::shared_ptr<EffectLog> child;
    };
    const auto child = std::make_shared<EffectLog>();
    effects_.add(id, std::make_unique<Spawner>(effects_, id, child));
    const auto after = addProbe(id);
    effects_.update(id);
    // 64 children plus the probe added after the spawner; the spawner itself is gone.
    EXPECT_EQ(effects_.count(id), 65);
    EXPECT_TRUE(child->ages.empty()) << "effects added during a pass wait for the next";
    // The effect behind the spawner still gets its call in the same pass, although the list grew
    // and its neighbour left.
    EXPECT_EQ(after->ages, std::vector<double>{0.0});
    advance(1.0);
    effects_.update(id);
    EXPECT_EQ(child->ages.size(), 64u);
    // The children start at age 0 when added, so their first call, one second later, reports 1.0.
    // They share one log, hence 64 entries.
    EXPECT_EQ(child->ages.front(), 1.0);
}

// ---- Assets ----

struct AssetProbe {
    int preloads = 0;
    int releases = 0;
    int updates = 0;
    bool destroyed = false;
};

// The same result is returned by preload and release, and the counter rises before it is returned,
// so failed attempts are counted as well.
class FakeAsset : public IAsset {
public:
    FakeAsset(std::shared_ptr<AssetProbe> probe, Array<String> tags = {}, bool result = true)
        : probe_(std::move(probe)), tags_(std::move(tags)), result_(result) {}
    ~FakeAsset() override { probe_->destroyed = true; }
    bool preload() override { return ++probe_->preloads, result_; }
    void update() override { ++probe_->updates; }
    bool release() override { return ++probe_->releases, result_; }
    const Array<String>& tags() override { return tags_; }

private:
    std::shared_ptr<AssetProbe> probe_;
    Array<String> tags_;
    bool result_;
};

class AssetTest : public ::testing::Test {
protected:
    // Registers without preloading, so the counts start at 0 and even an asset whose preload would
    // fail is accepted.
    std::shared_ptr<AssetProbe> add(const String& group, const String& name, Array<String> tags = {},
                                    bool result = true) {
        auto probe = std::make_shared<AssetProbe>();
        EXPECT_TRUE(assets_.registerAsset(group, name, std::make_unique<FakeAsset>(probe, std::move(tags), result),
                                          false));
        return probe;
    }

    // Declared before assets_, so it is destroyed after it and is still present while the registry
    // shuts down.
    test::LogCapture log_;
    CAsset assets_;
};

TEST_F(AssetTest, RegisteringTwiceKeepsTheFirstAsset) {
    const auto first = add(u"ui", u"button");
    auto second = std::make_shared<AssetProbe>();
    // Preloading is requested here, yet the second asset's count stays 0: the name is checked
    // first, and the rejected asset is destroyed without being loaded.
    EXPECT_FALSE(assets_.registerAsset(u"ui", u"button", std::make_unique<FakeAsset>(second), true));
    EXPECT_TRUE(second->destroyed);
    EXPECT_EQ(second->preloads, 0);
    EXPECT_TRUE(log_.contains(LogLevel::fail,
                              u"ui アセット名 \"button\" はすでに登録されています。違う名前を使用してください。"));
    // get preloads the asset before returning it, which is why the count of the first asset
    // becomes 1.
    EXPECT_NE(assets_.get(u"ui", u"button"), nullptr);
    EXPECT_EQ(first->preloads, 1);
    EXPECT_FALSE(assets_.registerAsset(u"ui", u"empty", nullptr, true));
    EXPECT_FALSE(assets_.isRegistered(u"ui", u"empty"));
}

TEST_F(AssetTest, RegisterPreloadsOnRequestAndGetLoadsOnDemand) {
    auto ok = std::make_shared<AssetProbe>();
    EXPECT_TRUE(assets_.registerAsset(u"g", u"ok", std::make_unique<FakeAsset>(ok), true));
    EXPECT_EQ(ok->preloads, 1);
    auto bad = std::make_shared<AssetProbe>();
    // The result reports the failed preload, not the registration: the asset stays registered and
    // can be tried again.
    EXPECT_FALSE(assets_.registerAsset(u"g", u"bad", std::make_unique<FakeAsset>(bad, Array<String>{}, false), true));
    EXPECT_TRUE(assets_.isRegistered(u"g", u"bad")) << "a failed preload still registers";
    // get tries the preload a second time, bringing the count to 2, and returns null because it
    // fails again.
    EXPECT_EQ(assets_.get(u"g", u"bad"), nullptr);
    EXPECT_EQ(bad->preloads, 2);

    // Updates reach every registered asset, including one that has never loaded successfully.
    assets_.update();
    EXPECT_EQ(ok->updates, 1);
    EXPECT_EQ(bad->updates, 1);
}

TEST_F(AssetTest, TagOperationsReachExactlyTheTaggedAssetsOfTheGroup) {
    const auto menu = add(u"ui", u"menu", {u"menu", u"big"});
    // Lists the same tag twice, so preloading by that tag calls it twice. Removal by tag must also
    // cope with the second match after the asset is gone.
    const auto twice = add(u"ui", u"twice", {u"menu", u"menu"});
    const auto plain = add(u"ui", u"plain", {u"other"});
    // Has the same name and tag in another group, to show that operations on one group leave the
    // other alone.
    const auto elsewhere = add(u"game", u"menu", {u"menu"});
    EXPECT_TRUE(assets_.preloadByTag(u"ui", u"menu"));
    EXPECT_EQ(menu->preloads, 1);
    EXPECT_EQ(twice->preloads, 2) << "one call per matching tag entry";
    EXPECT_EQ(plain->preloads, 0);
    EXPECT_EQ(elsewhere->preloads, 0);
    EXPECT_TRUE(assets_.releaseByTag(u"ui", u"big"));
    EXPECT_EQ(menu->releases, 1);
    EXPECT_EQ(twice->releases, 0);

    // One failing asset makes the combined result false but does not cut the pass short: menu goes
    // from 1 to 2 preloads.
    const auto failing = add(u"ui", u"failing", {u"menu"}, false);
    EXPECT_FALSE(assets_.preloadByTag(u"ui", u"menu"));
    EXPECT_EQ(menu->preloads, 2) << "every tagged asset is still asked";
    EXPECT_EQ(failing->preloads, 1);
    // False because of the failing asset, while plain is still released.
    EXPECT_FALSE(assets_.releaseGroup(u"ui"));
    EXPECT_EQ(plain->releases, 1);
    EXPECT_TRUE(assets_.preloadGroup(u"game"));
    EXPECT_TRUE(assets_.release(u"game", u"menu"));
    // In a known group a tag that matches nothing counts as success and logs nothing.
    EXPECT_TRUE(assets_.preloadByTag(u"ui", u"nothing"));

    assets_.unregisterByTag(u"ui", u"menu");
    EXPECT_TRUE(menu->destroyed);
    EXPECT_TRUE(twice->destroyed);
    EXPECT_TRUE(failing->destroyed);
    EXPECT_FALSE(plain->destroyed);
    assets_.unregister(u"ui", u"plain");
    EXPECT_TRUE(plain->destroyed);

    // The group is emptied but its name stays known, so the preload after it succeeds instead of
    // reporting an unknown group.
    assets_.unregisterGroup(u"game");
    EXPECT_TRUE(elsewhere->destroyed);
    EXPECT_TRUE(assets_.preloadGroup(u"game")) << "an empty group";
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(AssetTest, UnknownGroupsAndNamesAreReportedOnceOrEveryTime) {
    // Makes the group ui exist, so the rows can tell a missing name from a missing group.
    add(u"ui", u"known");
    // The once flag marks messages that are written a single time however often the call is
    // repeated. The unregister calls warn on each attempt instead.
    struct Case {
        std::function<void()> call;
        LogLevel level;
        const char16_t* text;
        bool once;
    };
    // The three preload rows for group x expect the same text, and so do the three release rows.
    // Each row must still get its own line, so a message from one operation must not silence
    // another.
    const Case cases[] = {
        {[&] { EXPECT_EQ(assets_.get(u"x", u"a"), nullptr); }, LogLevel::fail,
         u"登録されていないアセットグループ x のアセットを取得しようとしました。", true},
        {[&] { EXPECT_EQ(assets_.get(u"ui", u"a"), nullptr); }, LogLevel::fail,
         u"登録されていない ui アセット \"a\" を取得しようとしました。", true},
        {[&] { EXPECT_FALSE(assets_.preload(u"x", u"a")); }, LogLevel::fail,
         u"登録されていないアセットグループ x のアセットをプリロードしようとしました。", true},
        {[&] { EXPECT_FALSE(assets_.preload(u"ui", u"a")); }, LogLevel::fail,
         u"登録されていない ui アセット \"a\" をプリロードしようとしました。", true},
        {[&] { EXPECT_FALSE(assets_.preloadByTag(u"x", u"t")); }, LogLevel::fail,
         u"登録されていないアセットグループ x のアセットをプリロードしようとしました。", true},
        {[&] { EXPECT_FALSE(assets_.preloadGroup(u"x")); }, LogLevel::fail,
         u"登録されていないアセットグループ x のアセットをプリロードしようとしました。", true},
        {[&] { EXPECT_FALSE(assets_.release(u"x", u"a")); }, LogLevel::fail,
         u"登録されていないアセットグループ x のアセットをリリースしようとしました。", true},
        {[&] { EXPECT_FALSE(assets_.release(u"ui", u"a")); }, LogLevel::fail,
         u"登録されていない ui アセット \"a\" をリリースしようとしました。", true},
        {[&] { EXPECT_FALSE(assets_.releaseByTag(u"x", u"t")); }, LogLevel::fail,
         u"登録されていないアセットグループ x のアセットをリリースしようとしました。", true},
        {[&] { EXPECT_FALSE(assets_.releaseGroup(u"x")); }, LogLevel::fail,
         u"登録されていないアセットグループ x のアセットをリリースしようとしました。", true},
        {[&] { assets_.unregister(u"x", u"a"); }, LogLevel::warning,
         u"登録されていないアセットグループ x のアセットを登録解除しようとしました。", false},
        {[&] { assets_.unregister(u"ui", u"a"); }, LogLevel::warning,
         u"登録されていない ui アセット \"a\" を登録解除しようとしました。", false},
        {[&] { assets_.unregisterByTag(u"x", u"t"); }, LogLevel::warning,
         u"登録されていないアセットグループ x のアセットを登録解除しようとしました。", false},
        {[&] { assets_.unregisterGroup(u"x"); }, LogLevel::warning,
         u"登録されていないアセットグループ x のアセットを登録解除しようとしました。", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        log_.clear();
        // Made twice in a row: a once message leaves one line, the others leave two.
        c.call();
        c.call();
        const auto lines = log_.lines();
        ASSERT_EQ(lines.size(), c.once ? 1u : 2u) << "case " << i;
        for (const auto& line : lines) {
            EXPECT_EQ(line.level, int32_t(c.level)) << "case " << i;
            EXPECT_EQ(line.text, String(c.text)) << "case " << i;
        }
    }
    EXPECT_TRUE(assets_.isRegistered(u"ui", u"known"));
}

// ---- Add-ons ----

struct FakeAddon : IAddon {
    FakeAddon(String name, bool initResult = true, bool updateResult = true)
        : addonName(std::move(name)), initResult(initResult), updateResult(updateResult) {}
    String name() override { return addonName; }
    bool init() override { return ++inits, initResult; }
    bool update() override { return ++updates, updateResult; }
    String addonName;
    bool initResult;
    bool updateResult;
    int inits = 0;
    int updates = 0;
};

TEST(AddonTest, RegistrationNeedsAUniqueNameAndASuccessfulInit) {
    test::LogCapture log;
    CAddon addons;
    EXPECT_TRUE(addons.update()) << "no add-ons";
    // A null add-on is refused without a message, as the line count further down shows.
    EXPECT_FALSE(addons.registerAddon(nullptr));

    auto good = std::make_shared<FakeAddon>(u"good");
    EXPECT_TRUE(addons.registerAddon(good));
    EXPECT_EQ(good->inits, 1);
    EXPECT_EQ(addons.get(u"good"), good.get());
    EXPECT_EQ(addons.get(u"nobody"), nullptr);

    auto same = std::make_shared<FakeAddon>(u"good");
    // The name is checked before init, so the duplicate is never initialised. The second attempt
    // is refused as well but adds no line to the log.
    EXPECT_FALSE(addons.registerAddon(same));
    EXPECT_FALSE(addons.registerAddon(same));
    EXPECT_EQ(same->inits, 0);
    EXPECT_EQ(addons.get(u"good"), good.get());

    auto broken = std::make_shared<FakeAddon>(u"broken", false);
    EXPECT_FALSE(addons.registerAddon(broken));
    // Fails under a different name and still writes nothing: the init failure message appears once
    // for the whole component, not once per name.
    EXPECT_FALSE(addons.registerAddon(std::make_shared<FakeAddon>(u"broken2", false)));
    EXPECT_FALSE(addons.isRegistered(u"broken"));

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << "each message is written once";
    EXPECT_EQ(lines[0].text, u"アドオン: good は既に登録されています。");
    EXPECT_EQ(lines[1].text, u"アドオン: broken の初期化に失敗しました。");
    for (const auto& line : lines) EXPECT_EQ(line.level, int32_t(LogLevel::fail));

    addons.unregister(u"good");
    EXPECT_FALSE(addons.isRegistered(u"good"));
    // Only the test's own pointer is left, so neither the name lookup nor the update list still
    // holds the add-on.
    EXPECT_EQ(good.use_count(), 1) << "the component let go of it";
}

TEST(AddonTest, AFailingUpdateEndsThePass) {
    test::LogCapture log;
    CAddon addons;
    auto fine = std::make_shared<FakeAddon>(u"fine");
    auto failing = std::make_shared<FakeAddon>(u"failing", true, false);
    ASSERT_TRUE(addons.registerAddon(fine));
    ASSERT_TRUE(addons.registerAddon(failing));
    // A failed update makes the whole pass return false but does not unregister the add-on. It is
    // called again in the next pass, and only the message is limited to one.
    EXPECT_FALSE(addons.update());
    EXPECT_FALSE(addons.update());
    EXPECT_EQ(failing->updates, 2);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, u"アドオン: failing の処理に失敗しました。");

    addons.unregister(u"failing");
    EXPECT_TRUE(addons.update());
}

TEST(AddonTest, AnAddonMayUnregisterAddonsDuringTheUpdate) {
    CAddon addons;
    // Unregisters itself and then uses its own members in FakeAddon::update. The test keeps no
    // pointer to it, so the pass itself must keep the add-on alive until the call returns.
    struct Remover : FakeAddon {
        Remover(CAddon& addons) : FakeAddon(u"remover"), addons(addons) {}
        bool update() override {
            addons.unregister(u"remover");
            addons.unregister(u"other");
            return FakeAddon::update();
        }
        CAddon& addons;
    };
    auto other = std::make_shared<FakeAddon>(u"other");
    ASSERT_TRUE(addons.registerAddon(std::make_shared<Remover>(addons)));
    ASSERT_TRUE(addons.registerAddon(other));
    EXPECT_TRUE(addons.update());
    EXPECT_FALSE(addons.isRegistered(u"remover"));
    EXPECT_FALSE(addons.isRegistered(u"other"));
    // Allows both outcomes: the removed add-on may still get the call of the running pass or be
    // skipped, but it must not be called more than once.
    EXPECT_LE(other->updates, 1);
}

}  // namespace
}  // namespace pex
