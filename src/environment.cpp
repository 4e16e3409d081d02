#include "environment.hpp"

#include <string_view>
#include <unordered_set>

std::vector<std::string> childEnvironment(const char* const* entries) {
    std::vector<std::string> env;
    std::unordered_set<std::string_view> names;
    for (const char* const* entry = entries; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (text.empty()) continue;
        std::size_t equals = text.find('=');
        // The first entry of a name wins, as it does for getenv.
        if (equals != std::string_view::npos && !names.insert(text.substr(0, equals)).second) continue;
        env.emplace_back(text);
    }
    return env;
}
