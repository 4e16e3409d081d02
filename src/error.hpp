// SPDX-License-Identifier: MIT
#pragma once
// A failure of the operating-system layer as the user is shown it: what
// was tried, on what, and the errno value, written "ACTION SUBJECT: REASON"
// whole. Callers test it right after the call. It holds no text of its
// own, so that a failure after the kill is reported without allocating;
// its text is put together only when it is written. A failure shown as
// another one (a pin or a reservation that fails, as the start it
// prevents) is its errno value alone.

#include <string_view>

struct [[nodiscard]] Error {
    int code = 0;                  // errno value; 0: no failure
    std::string_view action;       // "open", "fork/exec"
    std::string_view subject;      // "/proc", the executable's path; may be empty
    std::string_view reason = {};  // a fixed text in place of the errno value's description
    bool failed() const { return code != 0; }
};

// The system's description of an errno value.
const char* describeErrno(int code);
