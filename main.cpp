// SPDX-License-Identifier: MIT
// relauncher PATH PID ARG
//
// Replaces a running application process with a freshly started one: kills
// process PID, waits until it has left the process table, and starts PATH
// with the one-element argument vector {ARG}, our environment and our
// standard streams. Every run that reaches its end exits with status 0.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "decimal.hpp"
#include "output.hpp"
#include "pause.hpp"
#include "pin.hpp"
#include "proclist.hpp"
#include "quote.hpp"
#include "spawn.hpp"
#include "texts.hpp"

extern char** environ;

namespace {

constexpr std::time_t kPauseSeconds = 2;
constexpr int kPollLimit = 100;
// How long the kill may take to show: a killed process first frees its
// memory (about 80 ms a GiB) and then waits for its parent to collect it
// (under a millisecond for a parent that reaps at once).
constexpr int kKillEffectMilliseconds = 400;

void reportCommandLine(int argc, char* argv[]) {
    say(texts::kCountLine, DecimalText(argc).view(), "\n");
    for (int k = 0; k < argc; ++k) {
        say(texts::kArgumentStart, DecimalText(k).view(), texts::kArgumentMiddle, argv[k], texts::kArgumentEnd, "\n");
    }
}

// "parseInt64: parsing QUOTED: REASON" after our own words. The id is
// written as it is quoted, so that an id of any length is reported whole
// without memory of its own; a short one still goes out in one write. A
// piece that fails ends the message there: what was written stays a
// prefix of it.
void reportRejectedId(std::string_view id, std::string_view reason) {
    std::string_view ours = texts::kBadPid;
    std::string_view parsing = texts::kParsing;
    bool whole = true;
    std::string_view rest = quote(id, [&ours, &parsing, &whole](std::string_view piece) {
        whole = whole && say(ours, parsing, piece);
        ours = parsing = {};
    });
    if (whole) say(ours, parsing, rest, ": ", reason);
}

// What must follow the kill, made ready before it, so that after the kill
// only the poll and the start's own system call can fail: a pin that
// can be trusted, the poll's memory, and the whole start, in the old
// process's architecture. A failure, or an id whose process no kill can
// end, is reported as the start it prevents.
Error prepareRestart(std::int64_t id, const PinnedProcess& proc, int pinError, PreparedStart& app, char* path,
                     char* arg) {
    if (isInit(id)) return {EPERM, texts::kStartAction, path, texts::kInitReason};
    if (pinError != 0) return startFailure(path, pinError);
    if (int error = reserveProcessList(); error != 0) return startFailure(path, error);
    return app.prepare(path, arg, environ, architectureToKeep(proc));
}

// Returns once no process has the id, after a failed poll, or after the
// last poll, whichever comes first. The killed process, if it is our own
// child, is reaped before each poll: its zombie would stay listed.
void waitForPidExit(std::int64_t pid, PinnedProcess& killed) {
    for (int retryCount = 0; retryCount < kPollLimit; ++retryCount) {
        reapPinned(killed);
        auto [proclist, err] = listProcesses();
        if (err.failed()) {
            say(err);
            return;  // as if the process had gone: the start follows
        }
        bool findPid = std::any_of(proclist.begin(), proclist.end(), [pid](std::int32_t id) { return id == pid; });
        if (!findPid) return;
        pauseUnlessGone(killed, kPauseSeconds);
    }
}

void runApp(PreparedStart& app) {
    Error err = app.start();
    if (err.failed()) say(err);
}

}  // namespace

int main(int argc, char* argv[]) {
    ignoreFileSizeSignal();
    // Converted and pinned before the first write, which may wait for a
    // slow reader while the process ends and its id goes to another.
    const bool complete = argc >= 4;
    auto [oldProcId, idRejection] = complete ? parseInt64(argv[2]) : ParsedInt64{};
    const bool pinnable = complete && idRejection.empty() && !isInit(oldProcId);
    auto [proc, pinError] = pinnable ? pinProcess(oldProcId) : PinResult{};

    reportCommandLine(argc, argv);
    if (!complete) {
        say(texts::kTooFewArguments);
        return 0;
    }
    if (!idRejection.empty()) {
        reportRejectedId(argv[2], idRejection);
        return 0;
    }
    PreparedStart app;
    if (Error err = prepareRestart(oldProcId, proc, pinError, app, argv[1], argv[3]); err.failed()) {
        say(err);  // the old process is left alone
        return 0;
    }

    pauseFor(kPauseSeconds);
    killPinned(proc);
    awaitKillEffect(proc, kKillEffectMilliseconds);
    waitForPidExit(oldProcId, proc);
    runApp(app);
    return 0;
}
