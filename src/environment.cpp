// SPDX-License-Identifier: MIT
#include "environment.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace {

std::string_view nameOf(const char* entry) {
    return {entry, static_cast<std::size_t>(std::strchr(entry, '=') - entry)};
}

}  // namespace

EnvironmentBlock::EnvironmentBlock(char* const* entries) {
    std::size_t count = 0;
    while (entries != nullptr && entries[count] != nullptr) ++count;
    if (count > std::numeric_limits<std::uint32_t>::max()) return;

    // One block: the kept pointers and their terminator, then the order in
    // which the named entries are sorted to find repeated names.
    void* block = std::malloc((count + 1) * sizeof(char*) + count * sizeof(std::uint32_t));
    if (block == nullptr) return;
    auto** kept = static_cast<char**>(block);
    auto* order = reinterpret_cast<std::uint32_t*>(kept + count + 1);

    std::size_t named = 0;
    for (std::size_t i = 0; i < count; ++i) {
        kept[i] = *entries[i] == '\0' ? nullptr : entries[i];
        if (kept[i] != nullptr && std::strchr(kept[i], '=') != nullptr) order[named++] = static_cast<std::uint32_t>(i);
    }
    // By name, and among equal names by position: the first of each name
    // wins, as it does for getenv.
    std::sort(order, order + named, [entries](std::uint32_t a, std::uint32_t b) {
        std::string_view nameA = nameOf(entries[a]);
        std::string_view nameB = nameOf(entries[b]);
        return nameA != nameB ? nameA < nameB : a < b;
    });
    for (std::size_t i = 1; i < named; ++i) {
        if (nameOf(entries[order[i]]) == nameOf(entries[order[i - 1]])) kept[order[i]] = nullptr;
    }
    char** end = std::remove(kept, kept + count, nullptr);
    *end = nullptr;
    entries_ = kept;
}

EnvironmentBlock& EnvironmentBlock::operator=(EnvironmentBlock&& other) noexcept {
    std::swap(entries_, other.entries_);
    return *this;
}

EnvironmentBlock::~EnvironmentBlock() { std::free(entries_); }
