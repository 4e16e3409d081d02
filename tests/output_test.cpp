// SPDX-License-Identifier: MIT
// Standard output that is closed, full, or has lost its reader.

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "sandbox.hpp"

namespace {

using Output = Sandbox;

TEST_F(Output, ClosedStandardOutputChangesNothingElse) {
    Outcome r = script(R"sh("$RELAUNCHER" "$PROBE" "$1" x >&-
echo $? > rc
"$RELAUNCHER" ./missing "$1" x >&-
echo $? >> rc)sh",
                       Options{}, {kNoSuchPid});
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    EXPECT_EQ(readFile("rc"), "0\n0\n");
    ASSERT_PROBE_REPORT(report);
    EXPECT_EQ(valuesOf(report, "fd"), (std::vector<std::string>{"0 block", "2 block"}));
}

TEST_F(Output, FullNonBlockingPipeLosesNothing) {
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK), 0);
    std::string filler;
    for (;;) {
        char block[4096] = {'f'};
        ssize_t n = write(pipeEnds[1], block, sizeof block);
        if (n <= 0) break;
        filler.append(block, static_cast<std::size_t>(n));
    }
    ASSERT_FALSE(filler.empty());

    std::string drained;
    std::thread reader([&] {
        usleep(300 * 1000);  // let the relauncher meet the full pipe first
        char buffer[4096];
        for (;;) {
            ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            drained.append(buffer, static_cast<std::size_t>(n));
        }
    });
    // Longer than the pipe holds (but within one argument's limit), so that writes are short too.
    std::vector<std::string> argv = {relauncherPath(), std::string(100000, 'a'), "12"};
    Options options;
    options.stdoutFd = pipeEnds[1];
    Outcome r = run(argv, options);
    close(pipeEnds[1]);
    reader.join();
    close(pipeEnds[0]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(drained.size(), filler.size() + header(argv).size() + kTooFewArguments.size());
    EXPECT_SAME_BYTES(drained, filler + header(argv) + kTooFewArguments);
}

// A datagram socket has no reader to lose: a peer that has gone makes every
// write fail (ECONNREFUSED, then ENOTCONN), each message is dropped, and
// the run goes on to the start.
TEST_F(Output, DatagramPeerGoneDropsTheMessagesAndTheRunGoesOn) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends), 0);
    close(ends[1]);
    Options options;
    options.stdoutFd = ends[0];
    Outcome r = run(probeCommand(), options);
    close(ends[0]);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(probeReport().present);
}

// A reader that has gone ends the relauncher by SIGPIPE, however it was set up.
class BrokenPipe : public Sandbox, public ::testing::WithParamInterface<const char*> {};

TEST_P(BrokenPipe, EndsTheRelauncherBySigpipe) {
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    close(pipeEnds[0]);
    Options options = Shim();
    options.stdoutFd = pipeEnds[1];
    if (std::string(GetParam()) != "default") options.init = {GetParam(), std::to_string(SIGPIPE)};
    Outcome r = run(probeCommand(), options);
    close(pipeEnds[1]);
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_SAME_ELEMENTS(shimLog(), {pinned(kNoSuchPid)});  // it ended at its first message, after the pin
    EXPECT_FALSE(probeReport().present);
}

INSTANTIATE_TEST_SUITE_P(Dispositions, BrokenPipe, ::testing::Values("default", "--ignore", "--block"));

// The reader goes after the whole command line, SIGPIPE ignored: the last
// message, the failed start, must still end the run by SIGPIPE, with no
// later write left to do it instead.
TEST_F(Output, ReaderGoneBeforeTheLastMessageEndsTheRunBySigpipe) {
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    std::vector<std::string> argv = {relauncherPath(), "./missing", kNoSuchPid, "x"};
    const std::string expected = header(argv);
    std::string read;
    // The command line is out before the pause of 2 s: time enough to go.
    std::thread reader([&] {
        char buffer[4096];
        while (read.size() < expected.size()) {
            ssize_t n = ::read(pipeEnds[0], buffer, std::min(sizeof buffer, expected.size() - read.size()));
            if (n <= 0) break;
            read.append(buffer, static_cast<std::size_t>(n));
        }
        close(pipeEnds[0]);
    });
    Options options;
    options.stdoutFd = pipeEnds[1];
    options.init = {"--ignore", std::to_string(SIGPIPE)};
    Outcome r = run(argv, options);
    close(pipeEnds[1]);
    reader.join();
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_SAME_BYTES(read, expected);
}

}  // namespace
