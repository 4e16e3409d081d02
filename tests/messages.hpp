// SPDX-License-Identifier: MIT
#pragma once
// The relauncher's fixed messages, as the tests expect them byte for byte.
// Only the count line and the argument lines end in a newline.

#include <string>

// The count line starts with this, followed by the count and a newline.
inline const std::string kCountLine = "命令行参数数量: ";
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

// A listing of the process table that failed to open /proc.
inline std::string listingFailed(const std::string& reason) { return "open /proc: " + reason; }

// A listing of the process table that failed, as the shim's failing poll
// and an unreadable /proc make it fail.
inline const std::string kListingDenied = "open /proc: Permission denied";
