// SPDX-License-Identifier: MIT
#pragma once
// Runs the built relauncher from outside, as its users do, inside a private
// pid namespace (unshare) under a small init of our own, in a new session
// (sandbox_launch.hpp): whatever it signals by mistake, even 0 or -1, stays
// inside.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "compare.hpp"
#include "messages.hpp"
#include "sandbox_launch.hpp"
#include "vocabulary.hpp"

struct Outcome {
    std::string out;  // standard output of the command, unless redirected
    int status = -1;  // the command's exit status, 128 + signal when a signal ended it
};

// The "key=value" lines the probe wrote.
struct Report {
    bool present = false;
    std::vector<std::pair<std::string, std::string>> lines;
};
std::vector<std::string> valuesOf(const Report& report, const std::string& key);

// An id no process can have: above the largest pid_max Linux allows.
inline const std::string kNoSuchPid = "2000000000";

// Shell snippets are raw strings with the delimiter sh, R"sh(...)sh", since
// the shell's own $(...) often ends next to a quote.

// Shell line: whether process $v still exists, into victim.state.
inline const std::string kRecordVictimState =
    R"sh(if kill -0 "$v" 2>/dev/null; then echo alive; else echo gone; fi > victim.state
)sh";

// Shell lines: $1 more processes in the table, zombies of a parent ($filler)
// that sleeps and never reaps them, cheap in memory; the lines return once
// they are all there. Kill $filler before the end.
inline const std::string kFillTable = R"sh(python3 -c '
import os, sys, time
for _ in range(int(sys.argv[1])):
    if os.fork() == 0:
        os._exit(0)
open("table.filled", "w").close()
time.sleep(1000)' "$1" >/dev/null 2>&1 &
filler=$!
while [ ! -e table.filled ]; do sleep 0.01; done
)sh";

// The usual command line: the probe as the application, started in place of
// pid (by default an id that names no process, so nothing is killed), with
// the one argument arg.
inline std::vector<std::string> probeCommand(const std::string& pid = kNoSuchPid, const std::string& arg = "x") {
    return {relauncherPath(), probePath(), pid, arg};
}

// The events the preload library records in shim.log (shim.cpp) are the
// vocabulary's (vocabulary.hpp): kPause, pinned(pid), waited(...). The
// probe's start:
inline std::string started() { return started(probePath()); }

// The events up to the kill: the pin, the pause, the signal.
inline std::vector<std::string> pinnedThenKilled(const std::string& pid) {
    return waited({.pin = pid, .victim = pid, .finalPoll = false});
}

// The events of a whole run that killed pid: those up to the kill, the
// waits on the pin that follow (awaited), then the polls that found the
// process, each followed by a pause, then the poll that ends the wait (if
// any) and the start of path.
inline std::vector<std::string> killedThenPolled(const std::string& pid, const std::vector<std::string>& awaited,
                                                 std::size_t pollsWithPause, bool finalPoll,
                                                 const std::string& path = probePath()) {
    return waited({.pin = pid,
                   .victim = pid,
                   .awaited = awaited,
                   .pollsWithPause = pollsWithPause,
                   .finalPoll = finalPoll,
                   .path = path});
}

// The same for a process the pin still held after the kill's wait: the
// pauses between the polls are spent watching it.
inline std::vector<std::string> killedThenWatched(const std::string& pid, const std::vector<std::string>& awaited,
                                                  std::size_t pollsWithWatch, bool finalPoll) {
    return waited({.pin = pid,
                   .victim = pid,
                   .awaited = awaited,
                   .pollsWithWatch = pollsWithWatch,
                   .finalPoll = finalPoll,
                   .path = probePath()});
}

// Declares report, what the probe reported, and ends the test unless the
// probe wrote a report, that is, unless the application was started:
//   ASSERT_PROBE_REPORT(report);
//   EXPECT_EQ(valuesOf(report, "argv"), ...);
#define ASSERT_PROBE_REPORT(report)      \
    const Report report = probeReport(); \
    ASSERT_TRUE(report.present) << "the probe wrote no report: the application was not started"

class Sandbox : public ::testing::Test {
protected:
    using Options = SandboxOptions;

    // Options for a run under the preload library (shim.cpp), which records
    // every event in shim.log and disturbs the calls it is told to:
    //   run(argv, Shim().pausesOf(0).failingPoll(3));
    // Further options go on the result: Options options = Shim(); ...
    class Shim {
    public:
        Shim() { options_.shim = true; }
        // Every pause lasts this long instead of its full length.
        Shim& pausesOf(long nanoseconds) {
            options_.shimPauseNs = nanoseconds;
            return *this;
        }
        // The first pause lasts this long, whatever pausesOf says.
        Shim& firstPauseOf(long nanoseconds) { return knob("SHIM_FIRST_PAUSE_NS", std::to_string(nanoseconds)); }
        // The nth poll of the process table fails with EACCES.
        Shim& failingPoll(int n) { return knob("SHIM_FAIL_POLL", std::to_string(n)); }
        // fstatfs fails with this errno.
        Shim& failingStatfs(int error) { return knob("SHIM_STATFS_ERRNO", std::to_string(error)); }
        // The open of /proc/self/status fails with this errno.
        Shim& failingStatusOpen(int error) { return knob("SHIM_STATUS_OPEN_ERRNO", std::to_string(error)); }
        // Each read of /proc/self/status returns at most this many bytes.
        Shim& statusReadsOf(int bytes) { return knob("SHIM_STATUS_READ_BYTES", std::to_string(bytes)); }
        // poll(2), which the relauncher calls on a pidfd, fails with this errno.
        Shim& failingPidfdPoll(int error) { return knob("SHIM_PIDFD_POLL_ERRNO", std::to_string(error)); }
        // Every pause longer than half a second is interrupted halfway.
        Shim& interruptedPauses() { return knob("SHIM_INTERRUPT_PAUSES", "1"); }
        // A signal handler without SA_RESTART runs every so many microseconds.
        Shim& interruptedEvery(int microseconds) { return knob("SHIM_TIMER_US", std::to_string(microseconds)); }
        // Writes to standard output disturbed by pattern, one letter a call.
        Shim& writeFaults(const std::string& pattern) { return knob("SHIM_WRITE_FAULTS", pattern); }
        // The start fails with this errno.
        Shim& failingStart(int error) { return knob("SHIM_SPAWN_ERRNO", std::to_string(error)); }
        // pidfd_open fails with this errno (after the pin is recorded).
        Shim& failingPin(int error) { return knob("SHIM_PIN_ERRNO", std::to_string(error)); }
        // pidfd_send_signal fails with this errno and sends nothing (after the signal is recorded).
        Shim& failingSignal(int error) { return knob("SHIM_SIGNAL_ERRNO", std::to_string(error)); }
        // Every poll(2) on the pin is interrupted (EINTR) and reports nothing.
        Shim& interruptedWaits() { return knob("SHIM_INTERRUPT_WAITS", "1"); }
        // The pidfd never reports the reap, as on older kernels.
        Shim& noReapReport() { return knob("SHIM_NO_REAP_REPORT", "1"); }
        // Every allocation fails from the first signal on. Not seen by a
        // sanitized relauncher, whose allocator is its own.
        Shim& failingAllocationsFromTheKill() { return knob("SHIM_FAIL_ALLOCATIONS", "kill"); }
        // Every allocation of at least this many bytes fails; the same caveat.
        Shim& failingAllocationsOf(std::size_t bytes) { return knob("SHIM_FAIL_ALLOCATIONS", std::to_string(bytes)); }
        // Implicit, so that a Shim reads as the options it stands for.
        operator Options() const { return options_; }  // NOLINT(google-explicit-constructor)

    private:
        Shim& knob(const std::string& name, const std::string& value) {
            options_.extraEnv.push_back(name + "=" + value);
            return *this;
        }
        Options options_;
    };

    void SetUp() override;
    void TearDown() override;

    // command runs directly as the child of the namespace's init.
    Outcome run(const std::vector<std::string>& command, const Options& options);
    Outcome run(const std::vector<std::string>& command) { return run(command, Options{}); }
    // text runs with /bin/sh -c in the work directory, with $RELAUNCHER and
    // $PROBE set; extra arguments become $1...
    Outcome script(const std::string& text, const Options& options, const std::vector<std::string>& args = {});
    Outcome script(const std::string& text) { return script(text, Options{}); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string readFile(const std::string& name) const;
    // The file's text without its final newline: an id a script wrote with echo.
    std::string readLine(const std::string& name) const;
    bool exists(const std::string& name) const;
    Report probeReport() const;
    std::vector<std::string> shimLog() const;
    const std::string& dir() const { return dir_; }
    // The pid in victim.pid.
    std::string victimPid() const;
    // Whether pids holds one id twice, "V V": the victim's and then that of
    // the process started after it; the id goes to id.
    ::testing::AssertionResult idReused(std::string& id) const;

private:
    std::string dir_;
};
