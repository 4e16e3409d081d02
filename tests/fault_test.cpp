// Faults injected at the system-call boundary by the preload library: the
// output stays exactly that of a clean run and every pause lasts its full
// length.

#include <cerrno>
#include <cstring>

#include "sandbox.hpp"

namespace {

class WriteFaults : public Sandbox, public ::testing::WithParamInterface<const char*> {};

TEST_P(WriteFaults, LeaveTheOutputExactlyAsACleanRun) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
        {{relauncherPath(), "./missing", kNoSuchPid, "x", "further"}, "fork/exec ./missing: No such file or directory"},
        {{relauncherPath(), probePath(), "12a", "x"}, "传入了错误的pid, err:parseInt64: parsing \"12a\": invalid syntax"},
        {{relauncherPath(), std::string(70000, 'p')}, "错误参数"},
    };
    for (const auto& [argv, last] : runs) {
        Options options;
        options.shim = true;
        options.shimPauseNs = 0;
        options.extraEnv = {std::string("SHIM_WRITE_FAULTS=") + GetParam()};
        Outcome r = run(argv, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == header(argv) + last) << "with " << argv.size() << " arguments: " << r.out.substr(0, 300);
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, WriteFaults, ::testing::Values("s", "iw", "aw", "sia", "aaas", "iiiiw", "swa"));

using Faults = Sandbox;

TEST_F(Faults, InterruptedPausesAreResumedForTheirFullLength) {
    Options options;
    options.shim = true;
    options.shimPauseNs = 0;
    options.extraEnv = {"SHIM_INTERRUPT_PAUSES=1", "SHIM_FAIL_POLL=3"};
    Outcome r = script(
        kStartZombie +
        "\"$RELAUNCHER\" \"$PROBE\" \"$z\" x > out\nkill -9 $holder\n",
        options);
    std::string z = victimPid();
    const std::vector<std::string> fullPause = {"pause 2.000000000", "woken 1.000000000", "pause 1.000000000",
                                                "woken 0.500000000", "pause 0.500000000"};
    std::vector<std::string> expected = {"pin " + z};
    expected.insert(expected.end(), fullPause.begin(), fullPause.end());
    expected.push_back("signal " + z + " 9");
    for (int i = 0; i < 2; ++i) {
        expected.push_back("poll");
        expected.insert(expected.end(), fullPause.begin(), fullPause.end());
    }
    expected.push_back("poll");
    expected.push_back("start " + probePath());
    EXPECT_EQ(shimLog(), expected);
    EXPECT_EQ(readFile("out"), header({relauncherPath(), probePath(), z, "x"}) + "open /proc: Permission denied");
}

class SpawnFailure : public Sandbox, public ::testing::WithParamInterface<int> {};

TEST_P(SpawnFailure, IsReportedWithTheSystemsReason) {
    Options options;
    options.shim = true;
    options.shimPauseNs = 0;
    options.extraEnv = {"SHIM_SPAWN_ERRNO=" + std::to_string(GetParam())};
    std::vector<std::string> argv = {relauncherPath(), probePath(), kNoSuchPid, "x"};
    Outcome r = run(argv, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, header(argv) + "fork/exec " + probePath() + ": " + std::strerror(GetParam()));
    EXPECT_FALSE(probeReport().present);
}

INSTANTIATE_TEST_SUITE_P(Errors, SpawnFailure, ::testing::Values(EAGAIN, ENOMEM, E2BIG, ETXTBSY));

}  // namespace
