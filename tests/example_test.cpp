// The embedding example relaunches itself once.

#include <csignal>

#include "sandbox.hpp"

namespace {

using Example = Sandbox;

TEST_F(Example, RelaunchesItselfOnce) {
    Options options;
    options.extraEnv = {std::string("EXAMPLE=") + EXAMPLE_PATH, "RELAUNCHER=" + relauncherPath()};
    Outcome r = script(R"sh("$EXAMPLE" > out 2>&1 &
wait $!
echo $? > rc)sh",
                       options);
    EXPECT_EQ(r.status, 0) << "the script did not run to its end";
    EXPECT_EQ(readFile("rc"), std::to_string(128 + SIGKILL) + "\n");  // replaced, as asked
    std::string out = readFile("out");
    std::string first = out.substr(0, out.find('\n'));
    ASSERT_EQ(first.rfind("pid ", 0), 0U) << out;
    std::string pid = first.substr(4, first.find(':') - 4);
    std::string expected = first + "\n" + header({relauncherPath(), EXAMPLE_PATH, pid, "relaunched"});
    ASSERT_SAME_BYTES(out.substr(0, expected.size()), expected);
    std::string last = out.substr(expected.size());
    EXPECT_EQ(last.rfind("pid ", 0), 0U) << last;
    EXPECT_NE(last, "pid " + pid + ": relaunched\n");
    EXPECT_EQ(last.substr(last.find(':')), ": relaunched\n");
}

}  // namespace
