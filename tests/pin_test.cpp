// SPDX-License-Identifier: MIT
// Which process the kill may reach: the one that had the id when the
// relauncher started, never a later one with the same id, never the process
// a thread id belongs to; and what happens when no pin can be made.

#include <cerrno>
#include <cstring>

#include "sandbox.hpp"

namespace {

using Pin = Sandbox;

// The first write waits for a reader that comes late, and meanwhile the
// named process ends and its id goes to a newcomer: the newcomer must
// survive, since the process was pinned before anything was written.
TEST_F(Pin, ComesBeforeTheFirstWriteSoThatAWaitingWriteCannotLetAReusedIdIn) {
    // A fifo held open for reading and writing on 3, until the relauncher
    // has ended, lets it open the fifo without a reader and never lose one;
    // cat is the reader, started late.
    Outcome r = script(R"sh(sleep 1000 & v=$!
mkfifo out.fifo
exec 3<>out.fifo
"$RELAUNCHER" "$PROBE" "$v" "$1" > out.fifo 3<&- & r=$!
n=0
until grep -q pipe_write /proc/$r/wchan 2>/dev/null; do
  n=$((n + 1)); [ $n -lt 1000 ] || { kill $r; exit 77; }
  sleep 0.01
done
kill -9 $v; wait $v
echo $((v - 1)) > /proc/sys/kernel/ns_last_pid || { kill $r; exit 77; }
sh -c 'sleep 3; echo survived > newcomer.state' 3<&- & i=$!
echo "$v $i" > pids
cat out.fifo > out 3<&- &
wait $r; echo $? > rc
exec 3<&-
wait)sh",
                       Options{}, {std::string(70000, 'a')});
    if (r.status == 77) GTEST_SKIP() << "cannot see the write wait, or cannot choose the next pid";
    std::string v;
    ASSERT_TRUE(idReused(v));
    EXPECT_EQ(readFile("newcomer.state"), "survived\n");
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header({relauncherPath(), probePath(), v, std::string(70000, 'a')}));
    EXPECT_TRUE(probeReport().present);
}

// A thread's id names no process: nothing is signalled, whichever error
// the kernel gives for it (EINVAL before 6.9, ENOENT since), and the
// process it belongs to lives on. Thread ids are not listed, so the start
// follows the first poll.
class ThreadId : public Sandbox, public ::testing::WithParamInterface<int> {};

TEST_P(ThreadId, SignalsNothingAndStartsAfterTheFirstPoll) {
    Options options = Shim().pausesOf(0);
    if (GetParam() != 0) options = Shim().pausesOf(0).failingPin(GetParam());
    Outcome r = script(R"sh(python3 -c '
import os, threading, time
def report():
    with open("thread.tmp", "w") as f:
        f.write(str(threading.get_native_id()))
    os.rename("thread.tmp", "thread.tid")
    time.sleep(1000)
threading.Thread(target=report, daemon=True).start()
time.sleep(1000)' & owner=$!
n=0
until [ -s thread.tid ]; do n=$((n + 1)); [ $n -lt 1000 ] || exit 77; sleep 0.01; done
t=$(cat thread.tid)
[ "$t" != "$owner" ] || exit 77
"$RELAUNCHER" "$PROBE" "$t" x > out; echo $? > rc
if kill -0 $owner 2>/dev/null; then echo alive; else echo gone; fi > owner.state
kill -9 $owner)sh",
                       options);
    if (r.status == 77) GTEST_SKIP() << "no thread to name";
    std::string t = readFile("thread.tid");
    EXPECT_EQ(readFile("owner.state"), "alive\n");
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header({relauncherPath(), probePath(), t, "x"}));
    EXPECT_SAME_ELEMENTS(shimLog(),
                         (std::vector<std::string>{"pin " + t, "pause 2.000000000", "poll", "start " + probePath()}));
    EXPECT_TRUE(probeReport().present);
}

// 0: the kernel's own answer.
INSTANTIATE_TEST_SUITE_P(Kernels, ThreadId, ::testing::Values(0, EINVAL, ENOENT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("RealKernel")
                                                    : std::string(info.param == EINVAL ? "Einval" : "Enoent");
                         });

struct PinFailure {
    const char* name;
    int error;       // what pidfd_open fails with
    bool plainKill;  // true: killed with kill; false: left alone, nothing started
};

class FailedPin : public Sandbox, public ::testing::WithParamInterface<PinFailure> {};

// Without pidfds (ENOSYS) or with them forbidden (EPERM) the kill is the
// plain one. Without a descriptor to spare, neither the pin nor the listing
// can work: the old process is left alone and the start it would have been
// replaced by is reported as failed.
TEST_P(FailedPin, FallsBackToKillOnlyWherePidfdsAreMissing) {
    const PinFailure& c = GetParam();
    Outcome r = script(kStartVictim + R"sh("$RELAUNCHER" "$PROBE" "$v" x > out; echo $? > rc
)sh" + kRecordVictimState + "kill -9 $v\n",
                       Shim().pausesOf(0).failingPin(c.error));
    std::string v = victimPid();
    std::vector<std::string> argv = {relauncherPath(), probePath(), v, "x"};
    EXPECT_EQ(readFile("rc"), "0\n");
    std::vector<std::string> log = shimLog();
    if (c.plainKill) {
        EXPECT_SAME_BYTES(readFile("out"), header(argv));
        EXPECT_EQ(readFile("victim.state"), "gone\n");
        ASSERT_GE(log.size(), 5U);
        EXPECT_SAME_ELEMENTS(std::vector<std::string>(log.begin(), log.begin() + 4),
                             (std::vector<std::string>{"pin " + v, "pause 2.000000000", "signal " + v + " 9", "poll"}));
        EXPECT_EQ(log.back(), "start " + probePath());
        EXPECT_TRUE(probeReport().present);
    } else {
        EXPECT_SAME_BYTES(readFile("out"), header(argv) + startFailed(probePath(), std::strerror(c.error)));
        EXPECT_EQ(readFile("victim.state"), "alive\n");
        EXPECT_SAME_ELEMENTS(log, {"pin " + v});
        EXPECT_FALSE(probeReport().present);
    }
}

// The same for real: three descriptors allowed, all taken by the standard
// streams. Only the static build runs so: the dynamic loader needs a
// descriptor to load the C library.
TEST_F(Pin, ExhaustedDescriptorTableLeavesTheOldProcessAlone) {
#ifndef RELAUNCHER_STATIC_PATH
    GTEST_SKIP() << "no static build here";
#else
    Options options;
    options.extraEnv = {std::string("STATIC=") + RELAUNCHER_STATIC_PATH};
    Outcome r = script(kStartVictim + R"sh((ulimit -n 3 && exec "$STATIC" "$PROBE" "$v" x) > out; echo $? > rc
)sh" + kRecordVictimState + "kill -9 $v\n",
                       options);
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_EQ(readFile("victim.state"), "alive\n");
    EXPECT_SAME_BYTES(readFile("out"), header({RELAUNCHER_STATIC_PATH, probePath(), victimPid(), "x"}) +
                                           startFailed(probePath(), std::strerror(EMFILE)));
    EXPECT_FALSE(probeReport().present);
#endif
}

INSTANTIATE_TEST_SUITE_P(Errors, FailedPin,
                         ::testing::Values(PinFailure{"NoPidfds", ENOSYS, true}, PinFailure{"Forbidden", EPERM, true},
                                           PinFailure{"NoDescriptorLeft", EMFILE, false},
                                           PinFailure{"SystemTableFull", ENFILE, false},
                                           PinFailure{"NoKernelMemory", ENOMEM, false}),
                         [](const ::testing::TestParamInfo<PinFailure>& info) { return info.param.name; });

}  // namespace
