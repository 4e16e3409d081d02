// SPDX-License-Identifier: MIT
// The whole sequence on a Mac against a victim the test starts, the
// relauncher, its victim and the new process inside one sandbox-exec
// sandbox whose profile lets a process signal only processes of the same
// sandbox: macOS has no pid namespace, so that is what keeps a faulty kill
// (a wrong id, 0, -1) away from everything else on the machine.
//
// Each test first proves the fence, from inside such a sandbox: a SIGKILL to
// a sleeper of ours outside it must be refused, and one to a process inside
// it must not. Where sandbox-exec is missing or the fence does not hold, the
// test is skipped before the relauncher runs.
//
// The profile language: sandbox-exec(1) and sandbox_init(3) in Apple's
// manual (-p takes the profile's text; the language is Apple's Sandbox
// Profile Language, (version 1) first); the signal operation with the
// target filter and its same-sandbox value, as the profiles Apple ships in
// /System/Library/Sandbox/Profiles use them (quoted in public references
// generated from those files). The last matching rule decides, so the
// allow after the deny opens the sandbox's own signals alone. The fence
// proof below does not take any of that on trust.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "compare.hpp"
#include "messages.hpp"
#include "vocabulary.hpp"

extern char** environ;

namespace {

const char* const kSandboxExec = "/usr/bin/sandbox-exec";
const char* const kProfile = "(version 1) (allow default) (deny signal) (allow signal (target same-sandbox))";

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const char* out = log.empty() ? "/dev/null" : log.c_str();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    int rc = posix_spawn(&child, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(rc);
        return -1;
    }
    return child;
}

// The exit status, 128 + signal when a signal ended it, -1 if none came.
int waitFor(pid_t child) {
    int status = 0;
    pid_t got;
    while ((got = waitpid(child, &status, 0)) < 0 && errno == EINTR) {}
    if (got != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

class SandboxedSequence : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kSandboxExec, X_OK) != 0) {
            GTEST_SKIP() << kSandboxExec << " is missing (" << std::strerror(errno)
                         << "): nothing fences off what the relauncher signals";
        }
        char pattern[] = "/tmp/relauncher-sequence.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
        dir_ = pattern;
        // The outside process the proof aims at: ours, so that a fence that
        // does not hold costs nothing but this sleeper.
        outside_ = spawn({"/bin/sleep", "1000"}, {}, "");
        ASSERT_GT(outside_, 0);
        std::string fence = dir_ + "/fence";
        int status = sandboxed(R"sh(kill -KILL "$1" 2>/dev/null; echo "outside $?"
sleep 30 & s=$!
kill -KILL "$s" 2>/dev/null; echo "inside $?"
)sh",
                               {std::to_string(outside_)}, fence);
        int outsideStatus = 0;
        pid_t reaped = waitpid(outside_, &outsideStatus, WNOHANG);
        if (reaped == outside_) {
            outside_ = -1;
            GTEST_SKIP() << "the fence does not hold: a SIGKILL from inside the sandbox ended a process outside it ("
                         << visible(readText(fence)) << ")";
        }
        std::string answers = readText(fence);
        if (answers.rfind("outside ", 0) != 0) {
            GTEST_SKIP() << "sandbox-exec did not run the fence's proof (status " << status
                         << "): " << visible(answers);
        }
        if (answers.rfind("outside 0\n", 0) == 0) {
            GTEST_SKIP() << "the fence does not hold: the sandbox let a SIGKILL to a process outside it through";
        }
        if (answers.find("inside 0\n") == std::string::npos) {
            GTEST_SKIP() << "the sandbox refuses signals within itself too, so the relauncher could not kill: "
                         << visible(answers);
        }
    }

    void TearDown() override {
        if (outside_ > 0) {
            kill(outside_, SIGKILL);
            waitFor(outside_);
        }
        if (!dir_.empty() && !HasFailure()) {
            std::string remove = "rm -rf '" + dir_ + "'";
            if (std::system(remove.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
        }
    }

    // Runs text with /bin/sh inside a fresh sandbox, in the work directory,
    // with $RELAUNCHER and $PROBE set and args as $1...; its output and
    // errors go to log. Its exit status, as waitFor gives it.
    int sandboxed(const std::string& text, const std::vector<std::string>& args, const std::string& log) const {
        std::vector<std::string> argv = {kSandboxExec, "-p", kProfile, "/bin/sh", "-c", "cd \"$0\" || exit 99\n" + text,
                                         dir_};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t child = spawn(argv, {"RELAUNCHER=" RELAUNCHER_PATH, "PROBE=" PROBE_PATH}, log);
        return child > 0 ? waitFor(child) : -1;
    }

    std::string dir_;
    pid_t outside_ = -1;
};

// Each script puts the victim's id in victim.pid and the relauncher's output
// in out; the victim is reaped by its parent as soon as it dies. Victims
// sleep for longer than the relauncher's 100 polls, no longer: one that a
// faulty run never kills ends by itself.
TEST_F(SandboxedSequence, KillsTheVictimThenStartsTheApplicationWithItsArgument) {
    const struct {
        const char* name;
        const char* script;
        const char* statusFile;  // an exit status the script recorded
        const char* status;
    } cases[] = {
        {"a victim that launchd adopts",
         R"sh(sh -c 'sleep 250 >/dev/null 2>&1 & echo $!' > victim.pid
"$RELAUNCHER" "$PROBE" "$(cat victim.pid)" new-app > out
echo $? > rc
)sh",
         "rc", "0\n"},
        {"the relauncher's own parent, as an application starts it",
         R"sh(sh -c 'echo $$ > victim.pid; "$RELAUNCHER" "$PROBE" $$ new-app > out & exec sleep 250'
echo $? > victim.rc
)sh",
         "victim.rc", "137\n"},  // ended by SIGKILL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* file : {"victim.pid", "out", c.statusFile, "report"}) unlink((dir_ + "/" + file).c_str());
        int status = sandboxed(c.script, {}, dir_ + "/sequence.log");
        EXPECT_EQ(status, 0) << readText(dir_ + "/sequence.log");
        // The relauncher of the second case outlives the script.
        for (int i = 0; i < 600 && !exists(dir_ + "/report"); ++i) usleep(100 * 1000);
        std::string victim = readText(dir_ + "/victim.pid");
        if (!victim.empty() && victim.back() == '\n') victim.pop_back();
        ASSERT_FALSE(victim.empty()) << "the script wrote no victim";
        EXPECT_SAME_BYTES(readText(dir_ + "/out"), header({RELAUNCHER_PATH, PROBE_PATH, victim, "new-app"}));
        EXPECT_EQ(readText(dir_ + "/" + c.statusFile), c.status) << c.statusFile;
        // Signal 0 asks only whether the id names a process.
        EXPECT_NE(kill(static_cast<pid_t>(std::stol(victim)), 0), 0) << "the victim " << victim << " is still there";
        std::string report = readText(dir_ + "/report");
        ASSERT_FALSE(report.empty()) << "the probe wrote no report: the application was not started";
        EXPECT_EQ(report.rfind("argc=1\nargv=new-app\n", 0), 0U) << visible(report);
    }
}

}  // namespace
