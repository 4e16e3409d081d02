// SPDX-License-Identifier: MIT
#include "sandbox_launch.hpp"

#include <unistd.h>

// Builds the command line and environment that start a command under unshare, and hands them to
// runChild. unshareCommand gives the common beginning: sandboxUnavailable tries it with a shell
// that does nothing, and runInSandbox adds the init, its options and the command. A trial and a
// real run thus ask for the same namespaces.
std::string relauncherPath() { return RELAUNCHER_PATH; }
std::string probePath() { return PROBE_PATH; }

HostRun runOnHost(std::vector<std::string> argv) {
    Finished finished = runChild(std::move(argv), ourEnvironment(), {.errToOut = true});
    HostRun run;
    run.started = finished.started;
    // A signal's number must not pass for an exit status, hence -1.
    run.status = finished.signalled ? -1 : finished.status;
    run.output = finished.started ? finished.out : finished.failure;
    return run;
}

namespace {

// unshare with the namespaces every sandbox gets: a pid namespace, and a
// mount namespace for a /proc of its own.
std::vector<std::string> unshareCommand() {
    // A new pid namespace holds only the children of the process that asked for it, so --fork is
    // needed to put the command inside. --kill-child ends that child when unshare dies.
    std::vector<std::string> argv = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
    // Without root, a user namespace supplies the privileges the other two need. The options go
    // right after the program's name, at index 1.
    if (geteuid() != 0) argv.insert(argv.begin() + 1, {"--user", "--map-root-user"});
    return argv;
}

}  // namespace

// Tried once by the fixture, so that an environment without namespaces
// gets one explanation in place of each test's own unshare error.
std::string sandboxUnavailable() {
    std::vector<std::string> argv = unshareCommand();
    // ":" does nothing and succeeds, so a failure comes from the setup.
    argv.insert(argv.end(), {"/bin/sh", "-c", ":"});
    HostRun tried = runOnHost(argv);
    if (!tried.started) return "cannot start unshare (util-linux): " + tried.output;
    if (tried.status == 0) return "";
    std::string message = tried.output;

    std::string why =
        "the tests that run the relauncher need a new pid and mount namespace, and `unshare --pid "
        "--mount-proc` failed here";
    if (!message.empty() && message.back() == '\n') message.pop_back();
    if (!message.empty()) why += " (" + message + ")";
    if (message.find("propagation") != std::string::npos) {
        why +=
            ": the root directory is not a mount point, as in a plain chroot. Make it one before entering it "
            "(mount --bind DIR DIR; chroot DIR), or run the tests in a container that may create namespaces";
    } else {
        why +=
            ": run them as root, or where unprivileged user namespaces are allowed; in a container, one that "
            "may create namespaces";
    }
    return why;
}

Finished runInSandbox(const std::string& dir, const std::vector<std::string>& command, const SandboxOptions& options) {
    std::vector<std::string> argv = unshareCommand();
    argv.push_back(NSINIT_PATH);
    argv.insert(argv.end(), options.init.begin(), options.init.end());
    if (options.emptyArgv) argv.insert(argv.end(), {"--empty-argv", "1"});
    // Ends the init's options; what follows is the command.
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());

    std::vector<std::string> env;
    if (!options.exactEnv) {
        env = ourEnvironment();
        env.push_back("RELAUNCHER=" + relauncherPath());
        env.push_back("PROBE=" + probePath());
        env.push_back("PROBE_REPORT=" + dir + "/report");
    }
    env.insert(env.end(), options.extraEnv.begin(), options.extraEnv.end());
    // These are added even when exactEnv is set.
    if (options.shim) {
        env.push_back(std::string("LD_PRELOAD=") + SHIM_PATH);
        env.push_back("SHIM_LOG=" + dir + "/shim.log");
        // 0 is a real length; a negative value leaves the pauses as they are.
        if (options.shimPauseNs >= 0) env.push_back("SHIM_PAUSE_NS=" + std::to_string(options.shimPauseNs));
    }

    ChildStreams streams{.in = options.stdinFd, .out = options.stdoutFd, .err = options.stderrFd};
    return runChild(argv, env, streams, [&dir](posix_spawn_file_actions_t& actions) {
        // Only what a test hands over may reach the relauncher: not the test runner's descriptors.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        // Takes effect in the child alone, so the test runner keeps its own directory.
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    });
}
