#pragma once
// How every operation of the operating-system layer reports failure: a flag
// and the text to show the user. Callers test it right after the call.

#include <string>

struct Error {
    bool failed = false;
    std::string text;
};

inline Error failure(std::string text) { return Error{true, std::move(text)}; }

// The system's description of an errno value.
std::string describeErrno(int code);
