// SPDX-License-Identifier: MIT
#include "guide.hpp"

#include <fstream>
#include <sstream>

// Cuts one fenced block out of the file at GUIDE_PATH by text search: the marker, the opening
// fence right below it at the same indentation, then line by line to the closing fence.
std::string recipe(const std::string& name) {
    std::ifstream in(GUIDE_PATH);
    std::ostringstream text;
    text << in.rdbuf();
    std::string marker = "<!-- recipe: " + name + " -->\n";
    std::string guide = text.str();
    std::size_t at = guide.find(marker);
    if (at == std::string::npos) return "";
    // With no newline before the marker, npos + 1 wraps to 0, the start of the text.
    std::size_t lineStart = guide.rfind('\n', at) + 1;
    std::string indent = guide.substr(lineStart, at - lineStart);
    std::size_t open = at + marker.size();
    // Any language: a shell script, or a supervisor's configuration.
    if (guide.compare(open, indent.size() + 3, indent + "```") != 0) return "";
    std::size_t fenceEnd = guide.find('\n', open);
    if (fenceEnd == std::string::npos) return "";
    std::string block;
    std::size_t line = fenceEnd + 1;
    for (;;) {
        std::size_t end = guide.find('\n', line);
        if (end == std::string::npos) return "";
        std::string content = guide.substr(line, end - line);
        if (content == indent + "```") return block;
        // A line without the full indentation, such as an empty one, is kept as it is.
        if (content.starts_with(indent)) content = content.substr(indent.size());
        block += content + "\n";
        line = end + 1;
    }
}
