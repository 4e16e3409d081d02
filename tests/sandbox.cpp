// SPDX-License-Identifier: MIT
#include "sandbox.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::string relauncherPath() { return RELAUNCHER_PATH; }
std::string probePath() { return PROBE_PATH; }

std::vector<std::string> killedThenPolled(const std::string& pid, const std::vector<std::string>& awaited,
                                          std::size_t pollsWithPause, bool finalPoll, const std::string& path) {
    std::vector<std::string> log = pinnedThenKilled(pid);
    log.insert(log.end(), awaited.begin(), awaited.end());
    for (std::size_t i = 0; i < pollsWithPause; ++i) {
        log.push_back(kPoll);
        log.push_back(kPause);
    }
    if (finalPoll) log.push_back(kPoll);
    log.push_back(started(path));
    return log;
}

std::vector<std::string> valuesOf(const Report& report, const std::string& key) {
    std::vector<std::string> values;
    for (const auto& [k, v] : report.lines) {
        if (k == key) values.push_back(v);
    }
    return values;
}

namespace {

// Pointers to the texts, null-terminated, as posix_spawn takes them.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Everything left to read from fd, which is closed.
std::string readToEnd(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

// The child's wait status once it has ended.
int waitFor(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

}  // namespace

HostRun runOnHost(std::vector<std::string> argv) {
    HostRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        run.output = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argp = pointersTo(argv);
    pid_t child = 0;
    int rc = posix_spawnp(&child, argp[0], &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        run.output = std::strerror(rc);
        return run;
    }
    run.started = true;
    run.output = readToEnd(out[0]);
    int status = waitFor(child);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

namespace {

// unshare with the namespaces every sandbox gets: a pid namespace, and a
// mount namespace for a /proc of its own.
std::vector<std::string> unshareCommand() {
    std::vector<std::string> argv = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
    if (geteuid() != 0) argv.insert(argv.begin() + 1, {"--user", "--map-root-user"});
    return argv;
}

// Why no sandbox can be made here, or "" if one can: tried once, so that an
// environment without namespaces gets one explanation in place of each
// test's own unshare error.
std::string sandboxUnavailable() {
    std::vector<std::string> argv = unshareCommand();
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

}  // namespace

void Sandbox::SetUp() {
    static const std::string unavailable = sandboxUnavailable();
    if (!unavailable.empty()) FAIL() << unavailable << " (see docs/testing.md)";
    char pattern[] = "/tmp/relauncher-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
    dir_ = pattern;
}

void Sandbox::TearDown() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

Outcome Sandbox::run(const std::vector<std::string>& command, const Options& options) {
    std::vector<std::string> argv = unshareCommand();
    argv.push_back(NSINIT_PATH);
    argv.insert(argv.end(), options.init.begin(), options.init.end());
    if (options.emptyArgv) argv.insert(argv.end(), {"--empty-argv", "1"});
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());

    std::vector<std::string> env;
    if (!options.exactEnv) {
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        env.push_back("RELAUNCHER=" + relauncherPath());
        env.push_back("PROBE=" + probePath());
        env.push_back("PROBE_REPORT=" + path("report"));
    }
    env.insert(env.end(), options.extraEnv.begin(), options.extraEnv.end());
    if (options.shim) {
        env.push_back(std::string("LD_PRELOAD=") + SHIM_PATH);
        env.push_back("SHIM_LOG=" + path("shim.log"));
        if (options.shimPauseNs >= 0) env.push_back("SHIM_PAUSE_NS=" + std::to_string(options.shimPauseNs));
    }

    int out[2] = {-1, -1};
    if (options.stdoutFd < 0 && pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdinFd, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, options.stdoutFd >= 0 ? options.stdoutFd : out[1], 1);
    if (options.stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stderrFd, 2);
    // Only what a test hands over may reach the relauncher: not the test runner's descriptors.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());

    std::vector<char*> argp = pointersTo(argv);
    std::vector<char*> envp = pointersTo(env);

    pid_t child = 0;
    int rc = posix_spawnp(&child, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (out[1] >= 0) close(out[1]);
    if (rc != 0) {
        if (out[0] >= 0) close(out[0]);
        ADD_FAILURE() << "cannot start unshare: " << std::strerror(rc);
        return {};
    }

    Outcome outcome;
    if (out[0] >= 0) outcome.out = readToEnd(out[0]);
    int status = waitFor(child);
    outcome.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    EXPECT_NE(outcome.status, 124) << "the sandbox's deadline passed";
    EXPECT_NE(outcome.status, 125) << "the sandbox could not be set up";
    return outcome;
}

Outcome Sandbox::script(const std::string& text, const Options& options, const std::vector<std::string>& args) {
    std::vector<std::string> command = {"/bin/sh", "-c", text, "sh"};
    command.insert(command.end(), args.begin(), args.end());
    return run(command, options);
}

std::string Sandbox::readFile(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Sandbox::readLine(const std::string& name) const {
    std::string line = readFile(name);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

std::string Sandbox::victimPid() const { return readLine("victim.pid"); }

::testing::AssertionResult Sandbox::idReused(std::string& id) const {
    std::string pids = readFile("pids");
    id = pids.substr(0, pids.find(' '));
    if (pids == id + " " + id + "\n") return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the id was not reused: pids is \"" << pids << "\"";
}

bool Sandbox::exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

Report Sandbox::probeReport() const {
    Report report;
    if (!exists("report")) return report;
    report.present = true;
    std::istringstream in(readFile("report"));
    for (std::string line; std::getline(in, line);) {
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        report.lines.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    return report;
}

std::vector<std::string> Sandbox::shimLog() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile("shim.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
