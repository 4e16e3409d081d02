// SPDX-License-Identifier: MIT
// Many relaunchers at once, each replacing its own victim.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>

#include "sandbox.hpp"

namespace {

using Load = Sandbox;

constexpr int kRelaunchers = 200;

TEST_F(Load, TwoHundredRelaunchersAtOnceEachReplaceTheirOwnVictim) {
    Options options = Shim().pausesOf(10 * 1000 * 1000);
    options.init = {"--deadline", "240"};
    options.extraEnv.push_back("PROBE_STARTS=" + path("starts"));
    auto began = std::chrono::steady_clock::now();
    Outcome r = script(R"sh(n=$1
i=0; while [ $i -lt $n ]; do sh -c 'sleep 1000 >/dev/null 2>&1 & echo $!' > victim.$i; i=$((i+1)); done
i=0; while [ $i -lt $n ]; do
  "$RELAUNCHER" "$PROBE" "$(cat victim.$i)" app-$i > out.$i &
  i=$((i+1))
done
wait
i=0; while [ $i -lt $n ]; do kill -0 "$(cat victim.$i)" 2>/dev/null && echo $i; i=$((i+1)); done > alive)sh",
                       options, {std::to_string(kRelaunchers)});
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << kRelaunchers << " relaunchers, victims and new processes: " << seconds << " s in all\n";
    EXPECT_EQ(r.status, 0);

    EXPECT_EQ(readFile("alive"), "") << "victims that survived";
    std::vector<std::string> expectedStarts;
    for (int i = 0; i < kRelaunchers; ++i) {
        std::string n = std::to_string(i);
        std::string victim = readLine("victim." + n);
        EXPECT_SAME_BYTES(readFile("out." + n), header(probeCommand(victim, "app-" + n))) << "relauncher " << n;
        expectedStarts.push_back("app-" + n);
    }
    std::vector<std::string> starts;
    std::istringstream in(readFile("starts"));
    for (std::string line; std::getline(in, line);) starts.push_back(line);
    std::sort(starts.begin(), starts.end());
    std::sort(expectedStarts.begin(), expectedStarts.end());
    EXPECT_SAME_ELEMENTS(starts, expectedStarts) << "every new process started exactly once";
}

// More processes than the poll sets aside room for before the kill, and
// the victim, a zombie its parent holds, listed after all of them: every
// poll lists the whole table, growing the room (which a sanitized build
// checks), and finds the victim each time.
TEST_F(Load, ATableBeyondTheReservedRoomIsListedWhole) {
    Outcome r = script(kFillTable + kStartZombie + R"sh("$RELAUNCHER" "$PROBE" "$z" x > out; echo $? > rc
kill -9 $holder $filler)sh",
                       Shim().pausesOf(0), {"4500"});
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    std::string z = victimPid();
    EXPECT_EQ(readFile("rc"), "0\n");
    EXPECT_SAME_BYTES(readFile("out"), header(probeCommand(z)));
    EXPECT_SAME_ELEMENTS(shimLog(), killedThenWatched(z, kEndedNotReaped, 100, false));
    EXPECT_TRUE(probeReport().present);
}

}  // namespace
