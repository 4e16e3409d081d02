// SPDX-License-Identifier: MIT
#pragma once
// The sandbox's launch and its victims, without GoogleTest: the fixture
// (sandbox.hpp) runs its commands through it, and so does the tool that
// the table of whole runs starts on Linux (sandboxed.cpp). A command runs
// inside a private pid namespace (unshare) under a small init of our own,
// in a new session: whatever it signals by mistake, even 0 or -1, stays
// inside.

#include <string>
#include <vector>

#include "child.hpp"

std::string relauncherPath();
std::string probePath();

// A command run here, outside any sandbox: for the tools that must see the
// real system. Never the relauncher with an id it could signal.
struct HostRun {
    bool started = false;  // false: output says why it could not be
    int status = -1;       // its exit status; -1 when a signal ended it
    std::string output;    // its standard output and error, together
};
HostRun runOnHost(std::vector<std::string> argv);

struct SandboxOptions {
    std::vector<std::string> init;      // nsinit options (--ignore, --block, --deadline)
    bool emptyArgv = false;             // start the command with an empty argument vector (nsinit --empty-argv)
    std::vector<std::string> extraEnv;  // added to the inherited environment
    bool exactEnv = false;              // extraEnv is the whole environment
    bool shim = false;                  // record events in shim.log; see shim.cpp
    long shimPauseNs = -1;              // shorten pauses to this, with shim
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;  // instead of /dev/null, a pipe, ours
};

// Why no sandbox can be made here, or "" if one can.
std::string sandboxUnavailable();

// Runs command directly as the child of the namespace's init, in dir, with
// $RELAUNCHER, $PROBE and $PROBE_REPORT (dir/report) set unless the
// environment is exact. Its status is init's: the command's, 124 when the
// deadline passed, 125 when the sandbox could not be set up.
Finished runInSandbox(const std::string& dir, const std::vector<std::string>& command, const SandboxOptions& options);

// The victims: shell lines that start a process for the relauncher to
// replace and write its id to victim.pid. Raw strings with the delimiter
// sh, R"sh(...)sh", since the shell's own $(...) often ends next to a quote.

// A sleeper that the namespace's init adopts, so that it is reaped as soon
// as it dies; its id also goes to $v.
inline const std::string kStartVictim = R"sh(sh -c 'sleep 1000 >/dev/null 2>&1 & echo $!' > victim.pid
v=$(cat victim.pid)
)sh";

// A zombie that stays in the process table, since its parent ($holder)
// never reaps it; its id also goes to $z. Kill $holder before the end: the
// namespace's init waits for every process. The child ends only once its
// parent has become sleep: a shell that had not yet exec'd could reap it.
inline const std::string kStartZombie =
    R"sh(sh -c 'sh -c '\''until [ "$(cat /proc/$PPID/comm)" = sleep ]; do sleep 0.01; done'\'' & echo $! > victim.pid; exec sleep 1000' >/dev/null 2>&1 &
holder=$!
while [ ! -s victim.pid ]; do sleep 0.01; done
z=$(cat victim.pid)
while [ "$(cut -d' ' -f3 /proc/$z/stat)" != Z ]; do sleep 0.01; done
)sh";

// A sleeper of this shell's own, which becomes the relauncher's child when
// the shell then execs the relauncher; its id also goes to $v.
inline const std::string kStartOwnChild = R"sh(sleep 1000 >/dev/null 2>&1 &
v=$!
echo $v > victim.pid
)sh";

// This shell itself, which then execs the relauncher: the relauncher's own
// id; it also goes to $v.
inline const std::string kSelfAsVictim = R"sh(echo $$ > victim.pid
v=$$
)sh";
