// SPDX-License-Identifier: MIT
// What the new process receives, as the probe reports it.

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "sandbox.hpp"

namespace {

using Start = Sandbox;

std::vector<std::string> numbers(const std::vector<int>& values) {
    std::vector<std::string> texts;
    for (int v : values) texts.push_back(std::to_string(v));
    return texts;
}

class ArgumentVector : public Sandbox, public ::testing::WithParamInterface<const char*> {};

TEST_P(ArgumentVector, IsTheOneArgumentAlone) {
    std::vector<std::string> argv = probeCommand(kNoSuchPid, GetParam());
    Outcome r = run(argv);
    EXPECT_SAME_BYTES(r.out, header(argv));
    ASSERT_PROBE_REPORT(report);
    EXPECT_EQ(valuesOf(report, "argc"), std::vector<std::string>{"1"});
    EXPECT_EQ(valuesOf(report, "argv"), std::vector<std::string>{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Texts, ArgumentVector, ::testing::Values("app", "", "two words", "--flag=1", "中文"));

TEST_F(Start, RelativePathIsFoundInTheWorkingDirectory) {
    std::filesystem::create_symlink(probePath(), path("app"));
    std::vector<std::string> argv = {relauncherPath(), "app", kNoSuchPid, "x"};
    Outcome r = run(argv);
    EXPECT_SAME_BYTES(r.out, header(argv));
    ASSERT_PROBE_REPORT(report);
    EXPECT_EQ(valuesOf(report, "cwd"), std::vector<std::string>{dir()});
}

TEST_F(Start, SearchPathIsNeverConsulted) {
    std::filesystem::create_directory(path("bin"));
    std::filesystem::create_symlink(probePath(), path("bin/app"));
    Options options;
    options.extraEnv = {"PATH=" + path("bin") + ":/usr/bin:/bin"};
    std::vector<std::string> argv = {relauncherPath(), "app", kNoSuchPid, "x"};
    Outcome r = run(argv, options);
    EXPECT_SAME_BYTES(r.out, header(argv) + startFailed("app", "No such file or directory"));
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(probeReport().present);
}

struct BadTarget {
    const char* name;
    const char* content;  // nullptr: nothing is created
    mode_t mode;
    const char* reason;
};

void PrintTo(const BadTarget& t, std::ostream* out) { *out << t.name; }

class FailedStart : public Sandbox, public ::testing::WithParamInterface<BadTarget> {};

TEST_P(FailedStart, IsReportedAndTheRunStillSucceeds) {
    const BadTarget& t = GetParam();
    std::string target = path(t.name);
    if (std::string(t.name) == "dir") {
        std::filesystem::create_directory(target);
    } else if (t.content != nullptr) {
        std::ofstream(target) << t.content;
        ASSERT_EQ(chmod(target.c_str(), t.mode), 0);
    }
    std::vector<std::string> argv = {relauncherPath(), target, kNoSuchPid, "x"};
    Outcome r = run(argv);
    EXPECT_SAME_BYTES(r.out, header(argv) + startFailed(target, t.reason));
    EXPECT_EQ(r.status, 0);
}

const BadTarget kTargets[] = {
    {"missing", nullptr, 0, "No such file or directory"},
    {"not-executable", "#!/bin/sh\n", 0644, "Permission denied"},
    {"garbage", "\x01\x02\x03 not a program\n", 0755, "Exec format error"},
    {"dir", nullptr, 0, "Permission denied"},
};
INSTANTIATE_TEST_SUITE_P(Targets, FailedStart, ::testing::ValuesIn(kTargets));

TEST_F(Start, EmptyPathIsReportedWithTheSpaceBeforeIt) {
    std::vector<std::string> argv = {relauncherPath(), "", kNoSuchPid, "x"};
    Outcome r = run(argv);
    EXPECT_SAME_BYTES(r.out, header(argv) + startFailed("", "No such file or directory"));
    EXPECT_EQ(r.status, 0);
}

TEST_F(Start, EnvironmentKeepsTheFirstOfEachNameAndDropsEmptyEntries) {
    Options options;
    options.exactEnv = true;
    options.extraEnv = {
        "A=1", "B=2", "A=3", "", "NOEQUALS", "=x", "B=", "=y", "NOEQUALS", "PROBE_REPORT=" + path("report"), "EMPTY="};
    std::vector<std::string> argv = probeCommand();
    Outcome r = run(argv, options);
    EXPECT_SAME_BYTES(r.out, header(argv));
    ASSERT_PROBE_REPORT(report);
    EXPECT_SAME_ELEMENTS(valuesOf(report, "env"),
                         (std::vector<std::string>{"A=1", "B=2", "NOEQUALS", "=x", "NOEQUALS",
                                                   "PROBE_REPORT=" + path("report"), "EMPTY="}));
}

struct SignalState {
    std::vector<int> ignoredAtStart;
    std::vector<int> blockedAtStart;
    std::vector<int> ignoredInApp;  // ascending
};

void PrintTo(const SignalState& s, std::ostream* out) {
    *out << "ignored " << ::testing::PrintToString(s.ignoredAtStart) << ", blocked "
         << ::testing::PrintToString(s.blockedAtStart);
}

class Signals : public Sandbox, public ::testing::WithParamInterface<SignalState> {};

TEST_P(Signals, StartAtDefaultExceptHangupInterruptAndJobControl) {
    const SignalState& s = GetParam();
    Options options;
    for (int sig : s.ignoredAtStart) options.init.insert(options.init.end(), {"--ignore", std::to_string(sig)});
    for (int sig : s.blockedAtStart) options.init.insert(options.init.end(), {"--block", std::to_string(sig)});
    std::vector<std::string> argv = probeCommand();
    Outcome r = run(argv, options);
    EXPECT_SAME_BYTES(r.out, header(argv));
    ASSERT_PROBE_REPORT(report);
    std::vector<int> blocked = s.blockedAtStart;
    std::sort(blocked.begin(), blocked.end());
    EXPECT_EQ(valuesOf(report, "ignored"), numbers(s.ignoredInApp));
    EXPECT_EQ(valuesOf(report, "blocked"), numbers(blocked));
}

const SignalState kStates[] = {
    {{}, {}, {}},
    {
        {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGUSR1, SIGCHLD, SIGTSTP, SIGCONT, SIGTTIN, SIGTTOU},
        {SIGUSR2, SIGTERM, SIGRTMIN},
        {SIGHUP, SIGINT, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU},
    },
    {{SIGPIPE, SIGALRM, SIGXFSZ}, {SIGPIPE, SIGXFSZ}, {}},  // SIGXFSZ as any other, though ignored by the relauncher
    // Real-time signals: the two the C library keeps for itself, which it
    // neither reports nor sets, and two of the others, up to the last.
    {{32, 33, 40, 64}, {}, {}},
};
INSTANTIATE_TEST_SUITE_P(States, Signals, ::testing::ValuesIn(kStates));

TEST_F(Start, InheritedDescriptorsPassAndOursDoNot) {
    // A real victim, so that the pin is a descriptor while the relauncher runs.
    Outcome r = script(kStartVictim + R"sh(exec 5</dev/null 7>inherited
"$RELAUNCHER" "$PROBE" "$v" x > out)sh");
    EXPECT_EQ(r.status, 0);  // the relauncher's, the script's last command
    ASSERT_PROBE_REPORT(report);
    EXPECT_EQ(valuesOf(report, "fd"),
              (std::vector<std::string>{"0 block", "1 block", "2 block", "5 block", "7 block"}));
}

TEST_F(Start, StandardStreamsAreOursInBlockingMode) {
    int in[2], out[2], err[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    for (int fd : {in[0], out[1], err[1]}) ASSERT_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0) << "fd " << fd;
    struct stat outStat {};
    ASSERT_EQ(fstat(out[1], &outStat), 0);

    Options options;
    options.stdinFd = in[0];
    options.stdoutFd = out[1];
    options.stderrFd = err[1];
    options.extraEnv = {"PROBE_SAY=hello from the app\n"};
    std::vector<std::string> argv = probeCommand();
    Outcome r = run(argv, options);
    EXPECT_EQ(r.status, 0);

    // The flags belong to the shared open file, so our ends show them too.
    for (int fd : {in[0], out[1], err[1]}) EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "fd " << fd;
    for (int fd : {in[0], in[1], out[1], err[0], err[1]}) close(fd);
    std::string written(1 << 16, '\0');
    ssize_t n = read(out[0], written.data(), written.size());
    close(out[0]);
    written.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_SAME_BYTES(written, header(argv) + "hello from the app\n");

    ASSERT_PROBE_REPORT(report);
    EXPECT_EQ(valuesOf(report, "fd"), (std::vector<std::string>{"0 block", "1 block", "2 block"}));
    EXPECT_EQ(valuesOf(report, "stdout"),
              std::vector<std::string>{std::to_string(outStat.st_dev) + ":" + std::to_string(outStat.st_ino)});
}

// A closed stream is passed over, not the end of the switch: the streams
// after it are put into blocking mode too.
TEST_F(Start, ClosedInputLeavesNoLaterStreamNonBlocking) {
    int out[2], err[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    for (int fd : {out[1], err[1]}) ASSERT_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0) << "fd " << fd;
    Options options;
    options.stdoutFd = out[1];
    options.stderrFd = err[1];
    Outcome r = script(R"sh("$RELAUNCHER" "$PROBE" "$1" x <&-)sh", options, {kNoSuchPid});
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    EXPECT_EQ(r.status, 0);
    ASSERT_PROBE_REPORT(report);
    EXPECT_EQ(valuesOf(report, "fd"), (std::vector<std::string>{"1 block", "2 block"}));
}

TEST_F(Start, RelauncherEndsWhileTheApplicationRunsOn) {
    Options options;
    options.extraEnv = {"PROBE_WAIT_FOR=" + path("rc")};
    Outcome r = script(R"sh("$RELAUNCHER" "$PROBE" "$1" x > out
echo $? > rc)sh",
                       options, {kNoSuchPid});
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    EXPECT_EQ(readFile("rc"), "0\n");
    ASSERT_PROBE_REPORT(report);
    // The relauncher's end was seen by the running application, which init then adopted.
    EXPECT_EQ(valuesOf(report, "waited"), std::vector<std::string>{"found"});
    EXPECT_EQ(valuesOf(report, "ppid_after"), std::vector<std::string>{"1"});
}

}  // namespace
