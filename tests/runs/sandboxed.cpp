// SPDX-License-Identifier: MIT
// The sandbox's launch and victims as a command, for the table of whole
// runs on Linux (tests/runs/play.py): runs COMMAND in DIR as
// Sandbox::run does, under the preload library, with the caller's standard
// output, and ends with the sandbox's status. With --victim, a shell in
// the sandbox first starts that victim (sandbox_launch.hpp), whose id goes
// to DIR/victim.pid and in place of every word {victim} of COMMAND.
//
//   sandboxed DIR [--ignore SIGNO]... [--block SIGNO]... [--empty-argv]
//             [--pause-ns NS] [--env NAME=VALUE]... [--victim NAME] -- COMMAND [ARG]...
//
// NAME is sleeper (adopted by the namespace's init), zombie (never reaped
// while COMMAND runs), late (a zombie reaped once the first pause that
// watches it has begun), child (COMMAND's own) or self (COMMAND itself).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sandbox_launch.hpp"

namespace {

// What the shell runs after the victim's lines, with $v its id.
const std::string kVictimIntoCommand =
    R"sh(for word; do shift; [ "$word" = "{victim}" ] && word=$v; set -- "$@" "$word"; done
)sh";
const std::string kExecCommand = R"sh(exec "$@"
)sh";

// The shell's lines for each victim; the command is "$@".
const std::map<std::string, std::string> kVictims = {
    {"sleeper", kStartVictim + kVictimIntoCommand + kExecCommand},
    // The namespace's init waits for every process: the holder goes once the command has ended.
    {"zombie", kStartZombie + "v=$z\n" + kVictimIntoCommand + R"sh("$@"
rc=$?
kill -9 $holder
exit $rc
)sh"},
    // Reaped late: the holder goes once the first pause after the kill, which
    // watches the pin, has begun (as the preload library records it). The
    // command runs in the foreground, where SIGINT is not ignored.
    {"late", kStartZombie + "v=$z\n" + kVictimIntoCommand +
                 R"sh((until grep -q '^watch' shim.log 2>/dev/null; do sleep 0.01; done
  kill -9 $holder) & w=$!
"$@"
rc=$?
kill $w $holder 2>/dev/null
exit $rc
)sh"},
    {"child", kStartOwnChild + kVictimIntoCommand + kExecCommand},
    {"self", kSelfAsVictim + kVictimIntoCommand + kExecCommand},
};

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "sandboxed: %s\n", why.c_str());
    std::exit(125);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) usage("no directory");
    std::string dir = argv[1];
    SandboxOptions options;
    options.shim = true;
    options.stdoutFd = 1;
    std::string victim;
    int at = 2;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        std::string option = argv[at];
        if (option == "--empty-argv") {
            options.emptyArgv = true;
            continue;
        }
        if (at + 1 >= argc) usage("option without a value: " + option);
        std::string value = argv[++at];
        if (option == "--ignore" || option == "--block") options.init.insert(options.init.end(), {option, value});
        else if (option == "--pause-ns") options.shimPauseNs = std::stol(value);
        else if (option == "--env") options.extraEnv.push_back(value);
        else if (option == "--victim") victim = value;
        else usage("unknown option: " + option);
    }
    if (at + 1 >= argc) usage("no command");
    std::vector<std::string> command(argv + at + 1, argv + argc);
    if (!victim.empty()) {
        auto lines = kVictims.find(victim);
        if (lines == kVictims.end()) usage("no such victim: " + victim);
        command.insert(command.begin(), {"/bin/sh", "-c", lines->second, "sh"});
    }

    if (std::string why = sandboxUnavailable(); !why.empty()) usage(why);
    Finished finished = runInSandbox(dir, command, options);
    if (!finished.started) usage("cannot start unshare: " + finished.failure);
    return finished.status;
}
