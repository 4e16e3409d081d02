// SPDX-License-Identifier: MIT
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
        {{relauncherPath(), "./missing", kNoSuchPid, "x", "further"},
         startFailed("./missing", "No such file or directory")},
        {probeCommand("12a"), kBadPid + invalidSyntax(R"("12a")")},
        {{relauncherPath(), std::string(70000, 'p')}, kTooFewArguments},
    };
    for (const auto& [argv, last] : runs) {
        SCOPED_TRACE("command line " + listed(argv));
        Outcome r = run(argv, Shim().pausesOf(0).writeFaults(GetParam()));
        EXPECT_EQ(r.status, 0);
        EXPECT_SAME_BYTES(r.out, header(argv) + last);
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, WriteFaults, ::testing::Values("s", "iw", "aw", "sia", "aaas", "iiiiw", "swa"));

// One write that fails (ENOSPC, a disk that is full for a moment) in a
// rejected id's message, which a long id makes go out in many writes: the
// rest of that message is dropped, so what was written is a prefix of it.
class FailedWrite : public Sandbox, public ::testing::WithParamInterface<int> {};

TEST_P(FailedWrite, EndsTheMessageSoThatWhatWasWrittenIsAPrefix) {
    const int failing = GetParam();  // the first five are the command line's
    // Counting, not repeating: a dropped piece cannot look like the one it
    // precedes. Some 50 KiB quoted: many pieces.
    std::string id;
    std::string quoted = "\"";
    for (int i = 0; id.size() < 30000; ++i) {
        id += std::to_string(i) + '\x01';
        quoted += std::to_string(i) + "\\x01";
    }
    std::vector<std::string> argv = probeCommand(id);
    const std::string whole = header(argv) + kBadPid + invalidSyntax(quoted + "\"");
    Outcome r = run(argv, Shim().writeFaults(std::string(failing - 1, 'w') + "n" + std::string(1000, 'w')));
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(r.out.size(), header(argv).size());
    EXPECT_LT(r.out.size(), whole.size()) << "nothing was dropped";
    EXPECT_SAME_BYTES(r.out, whole.substr(0, r.out.size()));
}

// The first piece of the message, one in its middle.
INSTANTIATE_TEST_SUITE_P(Writes, FailedWrite, ::testing::Values(6, 7, 12));

using Faults = Sandbox;

// Each pause is resumed towards the deadline it began with, not for what
// was left when the signal came: no new pause is seen. Without pidfds
// (the plain kill) every pause is a sleep, those between the polls too.
TEST_F(Faults, InterruptedPausesResumeTowardsTheirDeadline) {
    Outcome r = script(kStartZombie + R"sh("$RELAUNCHER" "$PROBE" "$z" x > out
kill -9 $holder)sh",
                       Shim().pausesOf(0).interruptedPauses().failingPoll(3).failingPin(ENOSYS));
    EXPECT_EQ(r.status, 0) << "the zombie's parent did not live to the end";
    std::string z = victimPid();
    const std::vector<std::string>& fullPause = kPauseResumedToItsDeadline;
    std::vector<std::string> expected = {pinned(z)};
    expected.insert(expected.end(), fullPause.begin(), fullPause.end());
    expected.push_back(killed(z));
    for (int i = 0; i < 2; ++i) {
        expected.push_back(kPoll);
        expected.insert(expected.end(), fullPause.begin(), fullPause.end());
    }
    expected.push_back(kPoll);
    expected.push_back(started());
    EXPECT_SAME_ELEMENTS(shimLog(), expected);
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(z)) + kPollDenied);
}

// A host whose library left an interval timer and a handler without
// SA_RESTART: every sleep is cut short again and again. The pauses are real
// here, and each is still one sleep to one deadline, the events those of an
// undisturbed run. A sleep that resumed for what was left would show a new
// pause at each interruption, and lose the time spent in the handler and
// between the calls, so that fast enough interruptions held it for ever.
struct TimerCase {
    const char* name;
    bool victim;  // a victim killed, or an id that names nothing
};

void PrintTo(const TimerCase& c, std::ostream* out) { *out << c.name; }

class InterruptionTimer : public Sandbox, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(InterruptionTimer, StretchesNoPause) {
    const Options options = Shim().interruptedEvery(100);
    Outcome r = GetParam().victim ? script(kStartVictim + R"sh("$RELAUNCHER" "$PROBE" "$v" x > out)sh", options)
                                  : run(probeCommand(), options);
    EXPECT_EQ(r.status, 0);
    ASSERT_PROBE_REPORT(report);
    if (GetParam().victim) {
        EXPECT_SAME_ELEMENTS(shimLog(), killedThenPolled(victimPid(), kEndedAndReaped, 0, true));
    } else {
        EXPECT_SAME_ELEMENTS(shimLog(), (std::vector<std::string>{pinned(kNoSuchPid), kPause, kPoll, started()}));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, InterruptionTimer,
                         ::testing::Values(TimerCase{"NothingToKill", false}, TimerCase{"AVictim", true}));

// Memory that runs out, with hundreds or thousands of processes in the
// table. From the kill on nothing the run needs is missing, since the
// polls' room was set aside before it, unless the table has outgrown
// that room (below). A reservation that
// fails ends the run before the pause, the old process untouched. (Only the
// dynamic, unsanitized relauncher allocates through the preload library.)
class AllocationFaults : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
#ifdef RELAUNCHER_SANITIZED_BUILD
        GTEST_SKIP() << "a sanitized relauncher allocates with its own allocator";
#endif
    }

    // Replaces a victim, whose id goes to v, among that many other
    // processes. A wait that ends before the killed victim is reaped gives
    // it time to go.
    void replaceVictim(const Options& options, int processes = 300) {
        Outcome r = script(kFillTable + kStartVictim + R"sh("$RELAUNCHER" "$PROBE" "$v" x > out; echo $? > rc
n=0; while [ "$(cut -d' ' -f3 /proc/$v/stat 2>/dev/null)" = Z ] && [ $n -lt 500 ]; do n=$((n + 1)); sleep 0.01; done
)sh" + kRecordVictimState + "kill -9 $v $filler 2>/dev/null || true\n",
                           options, {std::to_string(processes)});
        EXPECT_EQ(r.status, 0) << "the script did not run to its end";
        v = victimPid();
        EXPECT_EQ(readFile("rc"), "0\n");
    }

    std::string v;
};

// From the kill on every allocation fails. A table within the room set
// aside is listed whole, a few thousand processes too; one beyond it makes
// the poll fail, which says so, rather than cut short, which could end
// the wait with the old process still listed.
struct TableAtTheKill {
    const char* name;
    int processes;
    const std::string* message;  // the poll's failure; nullptr: a clean run
};

void PrintTo(const TableAtTheKill& c, std::ostream* out) { *out << c.name; }

class NoMemoryFromTheKill : public AllocationFaults, public ::testing::WithParamInterface<TableAtTheKill> {};

TEST_P(NoMemoryFromTheKill, ListsTheTableWholeOrSaysItCannot) {
    const TableAtTheKill& c = GetParam();
    replaceVictim(Shim().pausesOf(0).failingAllocationsFromTheKill(), c.processes);
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(v)) + (c.message == nullptr ? "" : *c.message));
    EXPECT_EQ(readFile("victim.state"), "gone\n");
    std::vector<std::string> log = shimLog();
    if (c.message != nullptr) EXPECT_SAME_ELEMENTS(log, killedThenPolled(v, kEndedAndReaped, 0, true));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), started());
    EXPECT_TRUE(probeReport().present);
}

const TableAtTheKill kTablesAtTheKill[] = {
    {"AFewHundredProcesses", 300, nullptr},
    {"AFewThousandProcesses", 3000, nullptr},
    {"BeyondTheRoomSetAside", 4500, &kPollOutOfMemory},
};
INSTANTIATE_TEST_SUITE_P(Tables, NoMemoryFromTheKill, ::testing::ValuesIn(kTablesAtTheKill),
                         [](const ::testing::TestParamInfo<TableAtTheKill>& info) { return info.param.name; });

TEST_F(AllocationFaults, TheReservationEndsTheRunBeforeThePause) {
    // Larger than the environment block here, not larger than the room the
    // poll sets aside.
    constexpr std::size_t kLarge = 8192;
    replaceVictim(Shim().pausesOf(0).failingAllocationsOf(kLarge));
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(v)) + startFailed(probePath(), std::strerror(ENOMEM)));
    EXPECT_EQ(readFile("victim.state"), "alive\n");
    EXPECT_SAME_ELEMENTS(shimLog(), {pinned(v)});
    EXPECT_FALSE(probeReport().present);
}

class SpawnFailure : public Sandbox, public ::testing::WithParamInterface<int> {};

TEST_P(SpawnFailure, IsReportedWithTheSystemsReason) {
    std::vector<std::string> argv = probeCommand();
    Outcome r = run(argv, Shim().pausesOf(0).failingStart(GetParam()));
    EXPECT_EQ(r.status, 0);
    EXPECT_SAME_BYTES(r.out, header(argv) + startFailed(probePath(), std::strerror(GetParam())));
    EXPECT_FALSE(probeReport().present);
}

INSTANTIATE_TEST_SUITE_P(Errors, SpawnFailure, ::testing::Values(EAGAIN, ENOMEM, E2BIG, ETXTBSY));

}  // namespace
