// SPDX-License-Identifier: MIT
#pragma once
// A command started as our child, its output read to the end and its end
// awaited: the one way the tests start a program, on Linux and on a Mac.

#include <functional>
#include <spawn.h>
#include <string>
#include <vector>

struct ChildStreams {
    int in = -1;            // its standard input; -1: /dev/null
    int out = -1;           // its standard output; -1: a pipe, read into Finished::out
    int err = -1;           // its standard error; -1: ours
    bool errToOut = false;  // its standard error where its standard output goes
};

struct Finished {
    bool started = false;  // false: failure says why it could not be (the errno's text)
    std::string failure;
    std::string out;         // what it wrote into the pipe
    bool signalled = false;  // a signal ended it
    int status = -1;         // its exit status, 128 + signal when a signal ended it
};

// Our own environment, as a child inherits it.
std::vector<std::string> ourEnvironment();

// Runs argv (argv[0] looked up in PATH as a shell would) with env and the
// streams; more adds the caller's own file actions after them.
Finished runChild(std::vector<std::string> argv, std::vector<std::string> env, const ChildStreams& streams = {},
                  const std::function<void(posix_spawn_file_actions_t&)>& more = {});
