// SPDX-License-Identifier: MIT
#include "unicode_data.hpp"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

// Builds a table of graphic code points from the host's Unicode files, or a reason why there is
// none. The loader picks the directory, opens the data file, then compares the version found in
// the readme with the caller's. Only on an exact match is the already open stream parsed, one line
// at a time, into one flag per code point.
constexpr long kCodePoints = 0x110000;

// "Version 15.0.0 of the Unicode Standard" in ReadMe.txt; empty if absent.
std::string versionOf(const std::string& dir) {
    std::ifstream readme(dir + "/ReadMe.txt");
    std::stringstream text;
    text << readme.rdbuf();
    std::smatch m;
    // The match holds iterators into this string, so it needs a name and must outlive m.
    std::string all = text.str();
    if (!std::regex_search(all, m, std::regex(R"(Version (\d+\.\d+\.\d+) of the Unicode Standard)"))) return "";
    return m[1];
}

// One "CODE;NAME;CATEGORY;..." line a code point; a range comes as a
// "<..., First>" line followed by a "<..., Last>" line.
std::vector<bool> graphicFrom(std::ifstream& data) {
    // Code points that no line covers, such as unassigned ones, stay false.
    std::vector<bool> graphic(kCodePoints, false);
    long first = -1;
    for (std::string line; std::getline(data, line);) {
        std::istringstream in(line);
        std::string code, name, category;
        std::getline(in, code, ';');
        std::getline(in, name, ';');
        std::getline(in, category, ';');
        long cp = std::stol(code, nullptr, 16);
        if (name.find(", First>") != std::string::npos) {
            first = cp;
            continue;
        }
        // After First at 3400, a Last line at 4DBF fills 3400 to 4DBF, both ends included; an
        // ordinary line fills just its own code point.
        long from = name.find(", Last>") != std::string::npos ? first : cp;
        // The first letter decides: Lu counts as graphic, Zs and Cc do not.
        bool isGraphic = !category.empty() && std::string_view("LMNPS").find(category[0]) != std::string_view::npos;
        for (long c = from; c <= cp; ++c) graphic[static_cast<std::size_t>(c)] = isGraphic;
    }
    return graphic;
}

}  // namespace

UnicodeDatabase loadUnicodeDatabase(std::string_view tableVersion) {
    const char* fromEnvironment = std::getenv("UNICODE_DATA");
    const std::string dir = fromEnvironment != nullptr ? fromEnvironment : "/usr/share/unicode";
    std::ifstream data(dir + "/UnicodeData.txt");
    if (!data) return {dir + "/UnicodeData.txt is missing (Debian package unicode-data)", {}};
    std::string version = versionOf(dir);
    if (version != tableVersion) {
        std::string host = version.empty() ? "of a version its ReadMe.txt does not tell" : "Unicode " + version;
        return {"the table is Unicode " + std::string(tableVersion) + ", the database in " + dir +
                    " (Debian package unicode-data) is " + host + ": they cannot be compared",
                {}};
    }
    return {"", graphicFrom(data)};
}
