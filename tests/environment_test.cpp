// SPDX-License-Identifier: MIT
// The environment block for the new process: which entries it keeps, in
// which order, and that it points at them rather than copying them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare.hpp"
#include "environment.hpp"

namespace {

struct Entries {
    const char* name;
    std::vector<std::string> given;
    std::vector<std::string> kept;
};

class Environment : public ::testing::TestWithParam<Entries> {};

TEST_P(Environment, KeepsTheFirstOfEachNameInOrderAndPointsAtTheEntries) {
    std::vector<std::string> given = GetParam().given;
    std::vector<char*> entries;
    for (std::string& e : given) entries.push_back(e.data());
    entries.push_back(nullptr);

    EnvironmentBlock block(entries.data());
    ASSERT_NE(block.entries(), nullptr);
    std::vector<std::string> kept;
    for (char** e = block.entries(); *e != nullptr; ++e) {
        kept.emplace_back(*e);
        bool ours = false;
        for (const char* entry : entries) ours = ours || entry == *e;
        EXPECT_TRUE(ours) << *e << " is a copy";
    }
    EXPECT_SAME_ELEMENTS(kept, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Environment,
    ::testing::Values(
        Entries{"Nothing", {}, {}}, Entries{"ThreeOfOneName", {"A=1", "B=2", "A=3", "A=4", "B=5"}, {"A=1", "B=2"}},
        Entries{"NamesThatArePrefixes", {"AB=1", "A=2", "A=3", "ABC=4", "AB=5"}, {"AB=1", "A=2", "ABC=4"}},
        Entries{"EmptyValueStillAName", {"A=", "A=1"}, {"A="}}, Entries{"EmptyName", {"=x", "=y", "x="}, {"=x", "x="}},
        Entries{"WithoutEqualsKeptEvenTwice", {"A", "A", "A=1", "A=2"}, {"A", "A", "A=1"}},
        Entries{"EmptyEntriesDropped", {"", "A=1", "", "A=2", ""}, {"A=1"}},
        Entries{"ValueHoldsEquals", {"A=b=c", "A=d"}, {"A=b=c"}}),
    [](const ::testing::TestParamInfo<Entries>& info) { return info.param.name; });

TEST(EnvironmentBlock, NoEntriesAtAllIsAnEmptyBlock) {
    EnvironmentBlock block(nullptr);
    ASSERT_NE(block.entries(), nullptr);
    EXPECT_EQ(*block.entries(), nullptr);
}

}  // namespace
