// SPDX-License-Identifier: MIT
#pragma once
// The relauncher's fixed messages, as the tests expect them byte for byte.
// Only the count line and the argument lines end in a newline.

#include <cstddef>
#include <string>
#include <vector>

// The count line starts with this, followed by the count and a newline.
inline const std::string kCountLine = "命令行参数数量: ";
// The count line and the argument lines the relauncher writes first.
inline std::string header(const std::vector<std::string>& argv) {
    std::string text = kCountLine + std::to_string(argv.size()) + "\n";
    for (std::size_t k = 0; k < argv.size(); ++k) text += "args[" + std::to_string(k) + "]=[" + argv[k] + "]\n";
    return text;
}

// Fewer than three arguments.
inline const std::string kTooFewArguments = "错误参数";
// The id does not convert; the conversion's error text follows.
inline const std::string kBadPid = "传入了错误的pid, err:";

// The conversion's error texts, for an id already quoted.
inline std::string invalidSyntax(const std::string& quoted) {
    return "parseInt64: parsing " + quoted + ": invalid syntax";
}
inline std::string outOfRange(const std::string& quoted) {
    return "parseInt64: parsing " + quoted + ": value out of range";
}

// A start that failed, with the system's description of why.
inline std::string startFailed(const std::string& path, const std::string& reason) {
    return "fork/exec " + path + ": " + reason;
}

// A /proc that is not the process table of the relauncher's pid namespace.
inline const std::string kNotProcfs = "read /proc: not a proc file system";
inline const std::string kForeignProcessTable = "read /proc: the process table of another pid namespace";

// A listing of the process table that failed to open /proc.
inline std::string listingFailed(const std::string& reason) { return "open /proc: " + reason; }

// The other calls of a listing that can fail.
inline std::string statfsFailed(const std::string& reason) { return "statfs /proc: " + reason; }
inline std::string statusOpenFailed(const std::string& reason) { return "open /proc/self/status: " + reason; }
// A listing that found no memory for a table beyond the room set aside.
inline const std::string kListingOutOfMemory = "read /proc: Cannot allocate memory";

// A listing of the process table that failed, as the shim's failing poll
// and an unreadable /proc make it fail.
inline const std::string kListingDenied = listingFailed("Permission denied");
