/*
 * Pins the default random engine to known output and checks that two threads get separate engines,
 * neither running on the default seed.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/Random.hpp"

namespace pex {

namespace {

TEST(RandomTest, EngineHasTheMt11213bParameters) {
    DefaultRNG engine;  // default seed 5489
    engine.discard(9999);
    // The 10000th output, reached after the 351-word state has been renewed many times.
    EXPECT_EQ(engine(), 3809585648u);
    EXPECT_EQ(DefaultRNG::state_size, 351u);
    EXPECT_EQ(DefaultRNG::default_seed, 5489u);
}

TEST(RandomTest, EachThreadHasItsOwnSeededEngine) {
    DefaultRNG& mine = GetDefaultRNG();
    EXPECT_EQ(&mine, &GetDefaultRNG());

    std::vector<uint32_t> here(8), there(8);
    const DefaultRNG* otherEngine = nullptr;
    std::thread t([&] {
        otherEngine = &GetDefaultRNG();
        for (auto& v : there) v = GetDefaultRNG()();
    });
    t.join();
    // The join comes first because the thread writes there and otherEngine through references.
    for (auto& v : here) v = mine();
    EXPECT_NE(otherEngine, &mine);
    EXPECT_NE(here, there);

    // Seeded from the entropy source, not left at the default seed.
    DefaultRNG fresh;
    std::vector<uint32_t> defaults(8);
    for (auto& v : defaults) v = fresh();
    EXPECT_NE(here, defaults);
    EXPECT_NE(there, defaults);
}

}  // namespace
}  // namespace pex
