// relauncher PATH PID ARG
//
// Replaces a running application process with a freshly started one: kills
// process PID, waits until it has left the process table, and starts PATH
// with the one-element argument vector {ARG}, our environment and our
// standard streams. Every run that reaches its end exits with status 0.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "decimal.hpp"
#include "environment.hpp"
#include "output.hpp"
#include "pause.hpp"
#include "pin.hpp"
#include "proclist.hpp"
#include "spawn.hpp"

extern char** environ;

namespace {

constexpr std::time_t kPauseSeconds = 2;
constexpr int kPollLimit = 100;

// Returns once no process has the id, after a failed listing, or after the
// last poll, whichever comes first.
void waitForPidExit(std::int64_t pid) {
    for (int retryCount = 0; retryCount < kPollLimit; ++retryCount) {
        auto [proclist, err] = listProcesses();
        if (err.failed) say(err.text);  // and the empty list ends the wait
        bool findPid = std::any_of(proclist.begin(), proclist.end(),
                                   [pid](std::int32_t id) { return id == pid; });
        if (!findPid) return;
        pauseFor(kPauseSeconds);
    }
}

void runApp(const std::string& path, const std::string& arg) {
    std::vector<std::string> env = childEnvironment(environ);
    // The one argument becomes the whole vector, element 0 included.
    std::vector<std::string> argv{arg};
    Error err = startProcess(path, argv, env);
    if (err.failed) say(err.text);
}

}  // namespace

int main(int argc, char* argv[]) {
    say("命令行参数数量: " + std::to_string(argc) + "\n");
    for (int k = 0; k < argc; ++k) say("args[" + std::to_string(k) + "]=[" + argv[k] + "]\n");

    if (argc < 4) {
        say("错误参数");
        return 0;
    }
    auto [oldProcId, err] = parseInt64(argv[2]);
    if (err.failed) {
        say("传入了错误的pid, err:" + err.text);
        return 0;
    }
    // Pinned now, so that an id reused during the pause is never signalled.
    PinnedProcess proc = pinProcess(oldProcId);

    pauseFor(kPauseSeconds);
    killPinned(proc);
    waitForPidExit(oldProcId);
    runApp(argv[1], argv[3]);
    return 0;
}
