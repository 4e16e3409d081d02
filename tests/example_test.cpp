// SPDX-License-Identifier: MIT
// The embedding guide followed literally: its C snippet, the examples that
// update themselves and relaunch, each run in a directory of the test with
// the built relauncher beside it, and its copy-paste recipes.

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

#include "guide.hpp"
#include "sandbox.hpp"

namespace {

namespace fs = std::filesystem;

// The line an example instance writes first: the time, its version, pid
// and argv (each element in brackets), and the pid it was relaunched from,
// if any.
struct Line {
    bool parsed = false;
    std::string stamp, version, pid, argv, from;
};

Line parseLine(const std::string& text) {
    static const std::regex form(
        R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) version (\d+), pid (\d+), argv (.*?)(, relaunched from pid (\d+))?)");
    std::smatch m;
    Line line;
    if (!std::regex_match(text, m, form)) return line;
    line.parsed = true;
    line.stamp = m[1];
    line.version = m[2];
    line.pid = m[3];
    line.argv = m[4];
    line.from = m[6];
    return line;
}

// The line the example writes at the top of the log before it starts the
// relauncher: the time and its own pid.
struct Start {
    bool parsed = false;
    std::string stamp, pid;
    size_t size = 0;
};

Start parseStart(const std::string& log) {
    static const std::regex form(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) pid (\d+) starts the relauncher\n)");
    std::smatch m;
    Start start;
    if (!std::regex_search(log, m, form, std::regex_constants::match_continuous)) return start;
    start.parsed = true;
    start.stamp = m[1];
    start.pid = m[2];
    start.size = static_cast<size_t>(m.length(0));
    return start;
}

// The time now as the examples write it; such stamps sort as text.
std::string utcNow() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    char stamp[32] = "";
    if (now == -1 || gmtime_r(&now, &utc) == nullptr) return stamp;
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return stamp;
}

// A stamp that a line of the run wrote: between the times around the run.
#define EXPECT_STAMP_BETWEEN(stamp, before, after) \
    do {                                           \
        EXPECT_LE(before, stamp);                  \
        EXPECT_LE(stamp, after);                   \
    } while (0)

class Example : public Sandbox {
protected:
    struct Relaunch {
        std::string app;        // the example's file, in app/
        std::string oldPid;     // of the instance the test started
        std::string oldOut;     // what it wrote
        std::string log;        // app/relaunch.log, after the earlier record and the example's own line
        std::string started;    // the time on that line, when it started the relauncher
        std::string after;      // a time after the run
        std::string oldHeader;  // the relauncher's output expected in the log
    };

    // Puts the example into app/ with the relauncher (or what stands in for
    // it) beside it, and update as NAME.update if given; starts it after the
    // shell lines of prelude, and waits until every process of the sandbox
    // has ended. nsinit options shape the first instance.
    Relaunch relaunch(const std::string& example, const std::string& update, const Options& options = {},
                      const std::string& prelude = "", const std::string& relauncher = relauncherPath()) {
        fs::create_directory(path("app"));
        Relaunch r;
        r.app = path("app/" + fs::path(example).filename().string());
        fs::copy_file(example, r.app);
        fs::permissions(r.app, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        if (!update.empty()) fs::copy_file(update, r.app + ".update");
        fs::create_symlink(relauncher, path("app/relauncher"));

        // An earlier relaunch's record, which the example appends after.
        const std::string earlier = "2026-12-21T08:21:19Z pid 4711 starts the relauncher\n";
        std::ofstream(path("app/relaunch.log")) << earlier;

        Options withApp = options;
        withApp.extraEnv.push_back("APP=" + r.app);
        // Standard input a file of the test's, which the example must not pass on.
        std::ofstream(path("old.in")) << "input\n";
        std::string before = utcNow();
        Outcome outcome = script(prelude + R"sh("$APP" < old.in > old.out 2> old.err &
echo $! > old.pid
wait $!
echo $? > old.status
)sh",
                                 withApp);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(readFile("old.status"), "0\n") << "the first instance failed: " << readFile("old.err");
        EXPECT_SAME_BYTES(readFile("old.err"), "");
        r.after = utcNow();
        r.oldPid = readLine("old.pid");
        r.oldOut = readFile("old.out");
        r.log = readFile("app/relaunch.log");
        EXPECT_SAME_BYTES(r.log.substr(0, earlier.size()), earlier) << "the earlier record was not kept";
        if (r.log.compare(0, earlier.size(), earlier) == 0) r.log.erase(0, earlier.size());
        // Its own dated line next, written before the relauncher started.
        Start start = parseStart(r.log);
        EXPECT_TRUE(start.parsed) << r.log;
        EXPECT_EQ(start.pid, r.oldPid);
        EXPECT_STAMP_BETWEEN(start.stamp, before, r.after);
        r.log.erase(0, start.size);
        r.started = start.stamp;
        std::string name = fs::path(r.app).filename().string();
        r.oldHeader = header({path("app/relauncher"), r.app, r.oldPid, name});
        // The update went into place: renamed, not copied.
        EXPECT_FALSE(exists("app/" + name + ".update"));
        return r;
    }

    // The script example reports version 1, then relaunches to version 2 on
    // the same argv (the kernel gives the interpreter the file's path; the
    // one argument is not seen).
    void expectScriptRelaunched(const Relaunch& r) {
        std::string first = r.oldOut.substr(0, r.oldOut.find('\n'));
        Line old = parseLine(first);
        ASSERT_TRUE(old.parsed) << r.oldOut;
        EXPECT_EQ(old.version, "1");
        EXPECT_EQ(old.pid, r.oldPid);
        EXPECT_EQ(old.from, "");
        EXPECT_TRUE(old.argv.ends_with("[" + r.app + "]")) << old.argv;
        EXPECT_LE(old.stamp, r.started);
        EXPECT_SAME_BYTES(r.oldOut, first + "\ninstalled the update, relaunching\n");

        ASSERT_SAME_BYTES(r.log.substr(0, r.oldHeader.size()), r.oldHeader);
        std::string rest = r.log.substr(r.oldHeader.size());
        ASSERT_TRUE(rest.ends_with("\n")) << rest;
        Line now = parseLine(rest.substr(0, rest.size() - 1));
        ASSERT_TRUE(now.parsed) << rest;
        EXPECT_NE(now.pid, r.oldPid);
        EXPECT_STAMP_BETWEEN(now.stamp, r.started, r.after);
        EXPECT_SAME_BYTES(rest, now.stamp + " version 2, pid " + now.pid + ", argv " + old.argv +
                                    ", relaunched from pid " + r.oldPid + "\n");
    }

    // The probe, started with argv, saw no blocked or ignored signal, no
    // descriptor but the three streams, /dev/null as its input, the log as
    // its output, and a session other than the sandbox's. Standing in for
    // the relauncher, it may find 32 and 33 ignored, as the sandbox's start
    // left them: a runtime on glibc can neither see nor reset those two, and
    // the relauncher sets them to their default itself.
    void expectStartedClean(const std::string& log, const std::vector<std::string>& argv, bool asRelauncher = false) {
        ASSERT_PROBE_REPORT(report);
        EXPECT_SAME_ELEMENTS(valuesOf(report, "argv"), argv);
        EXPECT_EQ(valuesOf(report, "blocked"), std::vector<std::string>{});
        std::vector<std::string> ignored = valuesOf(report, "ignored");
        if (asRelauncher) std::erase_if(ignored, [](const std::string& sig) { return sig == "32" || sig == "33"; });
        EXPECT_EQ(ignored, std::vector<std::string>{});
        EXPECT_EQ(valuesOf(report, "fd"), (std::vector<std::string>{"0 block", "1 block", "2 block"}));
        struct stat null {};
        ASSERT_EQ(stat("/dev/null", &null), 0);
        EXPECT_EQ(valuesOf(report, "stdin"),
                  std::vector<std::string>{std::to_string(null.st_dev) + ":" + std::to_string(null.st_ino)});
        struct stat logStat {};
        ASSERT_EQ(stat(log.c_str(), &logStat), 0);
        EXPECT_EQ(valuesOf(report, "stdout"),
                  std::vector<std::string>{std::to_string(logStat.st_dev) + ":" + std::to_string(logStat.st_ino)});
        std::vector<std::string> sid = valuesOf(report, "sid");
        ASSERT_EQ(sid.size(), 1U);
        EXPECT_NE(sid[0], "1") << "the relauncher was left in the sandbox's session";
    }

    // Blocked SIGTERM, ignored SIGHUP and a descriptor without close-on-exec,
    // all of which the guide says not to pass on.
    static Options dirtyStart() {
        Options options;
        options.init = {"--block", std::to_string(SIGTERM), "--ignore", std::to_string(SIGHUP)};
        return options;
    }
    static constexpr const char* kStrayDescriptor = "exec 7> stray\n";
};

// The compiled examples: each file, and its version 2 as the update; the
// Rust one where the build found a Rust compiler.
struct Compiled {
    const char* name;
    const char* app;
    const char* update;
};

const Compiled kCompiled[] = {
    {"Cpp", EXAMPLE_CPP_PATH, EXAMPLE_CPP_UPDATE_PATH},
#ifdef EXAMPLE_RUST_PATH
    {"Rust", EXAMPLE_RUST_PATH, EXAMPLE_RUST_UPDATE_PATH},
#else
    {"Rust", nullptr, nullptr},
#endif
};

void PrintTo(const Compiled& example, std::ostream* os) { *os << example.name; }

class CompiledExample : public Example, public ::testing::WithParamInterface<Compiled> {
protected:
    void SetUp() override {
        Example::SetUp();
        if (GetParam().app == nullptr) GTEST_SKIP() << "built without a Rust compiler (Debian package rustc)";
    }
    static std::string name() { return fs::path(GetParam().app).filename().string(); }
};

TEST_P(CompiledExample, ReplacesItselfAndRelaunchesTheNewVersion) {
    Relaunch r = relaunch(GetParam().app, GetParam().update);
    Line old = parseLine(r.oldOut.substr(0, r.oldOut.find('\n')));
    ASSERT_TRUE(old.parsed) << r.oldOut;
    EXPECT_LE(old.stamp, r.started);
    EXPECT_SAME_BYTES(r.oldOut, old.stamp + " version 1, pid " + r.oldPid + ", argv [" + r.app + "]\n" +
                                    "installed the update, relaunching\n");
    ASSERT_SAME_BYTES(r.log.substr(0, r.oldHeader.size()), r.oldHeader);
    Line now = parseLine(r.log.substr(r.oldHeader.size(), r.log.size() - r.oldHeader.size() - 1));
    ASSERT_TRUE(now.parsed) << r.log;
    EXPECT_NE(now.pid, r.oldPid);
    EXPECT_STAMP_BETWEEN(now.stamp, r.started, r.after);
    EXPECT_SAME_BYTES(r.log, r.oldHeader + now.stamp + " version 2, pid " + now.pid + ", argv [" + name() +
                                 "], relaunched from pid " + r.oldPid + "\n");
}

TEST_P(CompiledExample, StartsTheRelauncherDetachedWithNothingInherited) {
    // The update is the probe: it reports what the new instance receives.
    Relaunch r = relaunch(GetParam().app, probePath(), dirtyStart(), kStrayDescriptor);
    EXPECT_SAME_BYTES(r.log, r.oldHeader);
    expectStartedClean(path("app/relaunch.log"), {name()});
}

INSTANTIATE_TEST_SUITE_P(Examples, CompiledExample, ::testing::ValuesIn(kCompiled),
                         [](const ::testing::TestParamInfo<Compiled>& info) { return std::string(info.param.name); });

// The script examples start the relauncher as the guide says: here the probe
// stands in for it and reports what it received.
TEST_F(Example, PythonStartsTheRelauncherDetachedWithNothingInherited) {
    Relaunch r = relaunch(EXAMPLE_PYTHON_PATH, "", dirtyStart(), kStrayDescriptor, probePath());
    expectStartedClean(path("app/relaunch.log"), {path("app/relauncher"), r.app, r.oldPid, "relaunch_self.py"}, true);
}

TEST_F(Example, NodeStartsTheRelauncherDetachedWithCleanSignals) {
    // No stray descriptor: node passes on what it inherited (see docs/embedding.md).
    Relaunch r = relaunch(EXAMPLE_NODE_PATH, "", dirtyStart(), "", probePath());
    expectStartedClean(path("app/relaunch.log"), {path("app/relauncher"), r.app, r.oldPid, "relaunch_self.js"}, true);
}

TEST_F(Example, PythonReplacesItselfAndRelaunchesTheNewVersion) {
    expectScriptRelaunched(relaunch(EXAMPLE_PYTHON_PATH, ""));
}

TEST_F(Example, NodeReplacesItselfAndRelaunchesTheNewVersion) {
    expectScriptRelaunched(relaunch(EXAMPLE_NODE_PATH, ""));
}

using Guide = Example;

TEST_F(Guide, SnippetStartsTheRelauncherDetachedWithNothingInherited) {
    Options options = dirtyStart();
    std::string before = utcNow();
    // An earlier relaunch's record, which the log keeps.
    const std::string earlier = "2026-12-21T08:21:19Z pid 4711 starts the relauncher\n";
    std::ofstream(path("relaunch.log")) << earlier;
    Outcome r = script(std::string(kStrayDescriptor) + R"sh(
"$GUIDE_DRIVER" "$RELAUNCHER" "$PROBE" new-app "$PWD/relaunch.log" > driver.out 2>&1 &
echo $! > driver.pid
wait $!
echo $? > driver.status
)sh",
                       [&] {
                           options.extraEnv.push_back(std::string("GUIDE_DRIVER=") + GUIDE_DRIVER_PATH);
                           return options;
                       }());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile("driver.status"), "0\n") << readFile("driver.out");
    EXPECT_SAME_BYTES(readFile("driver.out"), "");
    std::string after = utcNow();
    std::string pid = readLine("driver.pid");
    std::string log = readFile("relaunch.log");
    ASSERT_SAME_BYTES(log.substr(0, earlier.size()), earlier);
    log.erase(0, earlier.size());
    Start start = parseStart(log);
    ASSERT_TRUE(start.parsed) << log;
    EXPECT_EQ(start.pid, pid);
    EXPECT_STAMP_BETWEEN(start.stamp, before, after);
    EXPECT_SAME_BYTES(log.substr(start.size), header(probeCommand(pid, "new-app")));
    expectStartedClean(path("relaunch.log"), {"new-app"});
}

class Recipe : public Example, public ::testing::WithParamInterface<const char*> {};

// Run twice from a stand-in source directory (the build's files where the
// recipe expects them): each run replaces version 1 with version 2 in a new
// directory.
TEST_P(Recipe, RelaunchesToVersionTwoEachTime) {
    std::string text = recipe(GetParam());
    ASSERT_NE(text, "") << "no recipe " << GetParam() << " in " << GUIDE_PATH;
    fs::create_directories(path("src/build/examples"));
    fs::create_directories(path("src/examples"));
    fs::create_directory(path("tmp"));
    fs::create_symlink(relauncherPath(), path("src/build/relauncher-static"));
    fs::create_symlink(EXAMPLE_CPP_PATH, path("src/build/examples/relaunch_self"));
    fs::create_symlink(EXAMPLE_CPP_UPDATE_PATH, path("src/build/examples/relaunch_self_v2"));
    fs::create_symlink(EXAMPLE_PYTHON_PATH, path("src/examples/relaunch_self.py"));
    fs::create_symlink(EXAMPLE_NODE_PATH, path("src/examples/relaunch_self.js"));
#ifdef EXAMPLE_RUST_PATH
    fs::create_symlink(EXAMPLE_RUST_PATH, path("src/build/examples/relaunch_self_rs"));
    fs::create_symlink(EXAMPLE_RUST_UPDATE_PATH, path("src/build/examples/relaunch_self_rs_v2"));
#else
    if (std::string(GetParam()) == "rust") GTEST_SKIP() << "built without a Rust compiler (Debian package rustc)";
#endif

    Options options;
    options.extraEnv.push_back("TMPDIR=" + path("tmp"));
    Outcome r = script("set -e\ncd src\n" + text + text, options);
    EXPECT_EQ(r.status, 0) << r.out;

    std::vector<fs::path> tries;
    for (const auto& entry : fs::directory_iterator(path("tmp"))) tries.push_back(entry.path());
    ASSERT_EQ(tries.size(), 2U) << r.out;
    for (const fs::path& dir : tries) {
        std::ifstream in(dir / "relaunch.log");
        std::ostringstream log;
        log << in.rdbuf();
        static const std::regex form(R"(args\[1\]=\[([^\]]*)\]\nargs\[2\]=\[(\d+)\]\nargs\[3\]=\[([^\]]*)\]\n)");
        std::smatch m;
        std::string text = log.str();
        Start start = parseStart(text);
        ASSERT_TRUE(start.parsed) << dir << ": " << text;
        text.erase(0, start.size);
        ASSERT_TRUE(std::regex_search(text, m, form)) << dir << ": " << text;
        std::string app = m[1], oldPid = m[2], name = m[3];
        EXPECT_EQ(start.pid, oldPid);
        std::string head = header({(dir / "relauncher").string(), app, oldPid, name});
        ASSERT_SAME_BYTES(text.substr(0, head.size()), head);
        Line now = parseLine(text.substr(head.size(), text.size() - head.size() - 1));
        ASSERT_TRUE(now.parsed) << dir << ": " << text;
        EXPECT_EQ(now.version, "2");
        EXPECT_EQ(now.from, oldPid);
        EXPECT_LE(start.stamp, now.stamp);
        EXPECT_EQ(fs::path(app).parent_path(), dir);
    }
}

INSTANTIATE_TEST_SUITE_P(Guide, Recipe, ::testing::Values("cpp", "rust", "python", "node"));

}  // namespace
