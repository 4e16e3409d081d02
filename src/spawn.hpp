// SPDX-License-Identifier: MIT
#pragma once
// Starting a program as a new process that runs on by itself.

#include <spawn.h>
#include <string_view>

#include "architecture.hpp"
#include "environment.hpp"
#include "error.hpp"
#include "texts.hpp"

// Everything one start needs, made ready before the kill so that afterwards
// only the start's own system call can fail: the path, the argument vector,
// the environment and the attributes. It refers to the texts it was given,
// which must outlive it; it stays where it was made.
class PreparedStart {
public:
    PreparedStart() = default;
    PreparedStart(const PreparedStart&) = delete;
    PreparedStart& operator=(const PreparedStart&) = delete;
    ~PreparedStart();

    // The path is used as given, never looked up in PATH; argv is {arg}
    // alone; the environment is the entries as EnvironmentBlock keeps them.
    // The attributes: our signal mask, and every ignored signal back at its
    // default except SIGHUP, SIGINT and the job-control signals, and the
    // architecture asked for. A failure (no memory) is "fork/exec PATH: REASON".
    [[nodiscard]] Error prepare(char* path, char* arg, char* const* environment,
                                Architecture arch = Architecture::systemChoice);

    // Puts our three standard streams into blocking mode, then starts the
    // process with them; it is not waited for. Failures, also those of the
    // exec itself, come back here as "fork/exec PATH: REASON".
    [[nodiscard]] Error start();

private:
    char* path_ = nullptr;
    char* argv_[2] = {nullptr, nullptr};
    EnvironmentBlock env_;
    posix_spawnattr_t procAttr_{};
    bool attrMade_ = false;
};

inline Error startFailure(std::string_view path, int code) { return {code, texts::kStartAction, path}; }
