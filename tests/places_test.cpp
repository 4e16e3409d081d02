// SPDX-License-Identifier: MIT
// The guide's recipes for applications that real programs run, followed
// with those programs from Debian: supervisors that restart their child,
// a server whose workers hold its port, and a program with options; and
// the guide's first steps: the quick start's Python program, the
// relauncher's own update.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include "guide.hpp"
#include "host_tools.hpp"
#include "sandbox.hpp"

namespace {

namespace fs = std::filesystem;

// text with every from replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// text without its lines that contain part.
std::string withoutLinesOf(const std::string& text, const std::string& part) {
    std::istringstream in(text);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        if (line.find(part) == std::string::npos) kept += line + "\n";
    }
    return kept;
}

// Version 1 of the stand-in application: it records itself, waits for the
// test's go, puts version 2 in place of its own file by rename, and then
// either exits with $RESTART_ON_EXIT, as the guide's rule says, or starts
// the relauncher, to start its file as {app}, and exits 0.
constexpr const char* kAppV1 = R"sh(#!/bin/sh
echo "1 $$" >> "$OUT/started"
until [ -e "$OUT/go" ]; do sleep 0.05; done
cp "$OUT/app.v2" "$OUT/app.new" && mv "$OUT/app.new" "$OUT/app" || exit 1
[ -z "$RESTART_ON_EXIT" ] || exit "$RESTART_ON_EXIT"
setsid "$RELAUNCHER" "$OUT/app" $$ app < /dev/null > "$OUT/relaunch.log" 2>&1 &
echo $! > "$OUT/relauncher.pid"
until [ -s "$OUT/relaunch.log" ]; do sleep 0.01; done
exit 0
)sh";

// Version 2 runs until the test ends it, with the id it was started with.
constexpr const char* kAppV2 = R"sh(#!/bin/sh
echo "2 $$" >> "$OUT/started"
exec sleep 1000
)sh";

// Starts the supervisor ($1: runsv, s6 or supervisord) over the service in
// svc/, says go once version 1 runs (for supervisord, once it counts the
// start a success), and waits until version 2 has started $2 times and the
// relauncher, if any, has ended; then a moment for a start too many. Then
// writes to instances each version 2 still running, "PID PARENT", and
// to supervisor the supervisor's id; ends them all.
constexpr const char* kSupervise = R"sh(unset RESTART_ON_EXIT  # set by the recipe alone, not by the caller
case $1 in
  runsv) runsv svc > supervisor.out 2>&1 & ;;
  s6) s6-supervise svc > supervisor.out 2>&1 & ;;
  supervisord) supervisord -n -c supervisord.conf > supervisor.out 2>&1 & ;;
esac
supervisor=$!
echo $supervisor > supervisor
i=0
until grep -q '^1 ' started 2>/dev/null; do
  i=$((i + 1)); [ $i -lt 400 ] || { kill -KILL $supervisor; exit 3; }; sleep 0.05
done
# An exit before supervisord counts the start a success would be retried
# as a failed start, whatever the status.
if [ "$1" = supervisord ]; then
  i=0
  until grep -q 'entered RUNNING state' supervisord.log 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 400 ] || { kill -KILL $supervisor; exit 3; }; sleep 0.05
  done
fi
: > go
i=0
# The relauncher's instance may still be on its way when it has ended.
until [ "$(grep -c '^2 ' started 2>/dev/null)" -ge "$2" ] &&
      { [ ! -s relauncher.pid ] || ! kill -0 "$(cat relauncher.pid)" 2>/dev/null; }; do
  i=$((i + 1)); [ $i -lt 400 ] || break; sleep 0.05
done
sleep 0.5
: > instances
for p in $(sed -n 's/^2 //p' started); do
  if kill -0 $p 2>/dev/null; then echo "$p $(cut -d' ' -f4 /proc/$p/stat)" >> instances; fi
done
kill -KILL $supervisor
for p in $(sed -n 's/^[12] //p' started); do kill -KILL $p 2>/dev/null; done
exit 0
)sh";

constexpr const char* kSupervisordHead = R"ini([supervisord]
nodaemon=true
logfile=%(here)s/supervisord.log
pidfile=%(here)s/supervisord.pid
childlogdir=%(here)s
)ini";

struct SupervisorCase {
    const char* name;
    const char* supervisor;  // runsv, s6 or supervisord
    const char* program;     // the command it comes from
    bool marked;             // the recipe as the guide has it, with RESTART_ON_EXIT
    int supervised;          // instances of version 2 after the relaunch: the supervisor's
    int unsupervised;        // and the others
};

const SupervisorCase kSupervisorCases[] = {
    {"RunsvRestartsTheNewVersionAlone", "runsv", "runsv", true, 1, 0},
    {"RunsvAndTheRelauncherRunTwo", "runsv", "runsv", false, 1, 1},
    {"S6SuperviseRestartsTheNewVersionAlone", "s6", "s6-supervise", true, 1, 0},
    {"S6SuperviseAndTheRelauncherRunTwo", "s6", "s6-supervise", false, 1, 1},
    {"SupervisordRestartsTheNewVersionAlone", "supervisord", "supervisord", true, 1, 0},
    {"SupervisordLeavesTheRelaunchersUnsupervised", "supervisord", "supervisord", false, 0, 1},
};

void PrintTo(const SupervisorCase& c, std::ostream* os) { *os << c.name; }

class Supervisor : public Sandbox, public ::testing::WithParamInterface<SupervisorCase> {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        const char* package = GetParam().supervisor == std::string("s6")      ? "s6"
                              : GetParam().supervisor == std::string("runsv") ? "runit"
                                                                              : "supervisor";
        if (!have(GetParam().program))
            GTEST_SKIP() << GetParam().program << " is not installed (Debian package " << package << ")";
    }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(path(name), std::ios::binary) << text;
        fs::permissions(path(name), fs::perms::owner_all);
    }
};

TEST_P(Supervisor, Relaunch) {
    const SupervisorCase& c = GetParam();
    const std::string app = path("app");
    write("app", kAppV1);
    write("app.v2", kAppV2);
    const std::string marker = "RESTART_ON_EXIT";
    if (c.supervisor == std::string("supervisord")) {
        std::string program = recipe("supervisord-program");
        ASSERT_NE(program.find(marker), std::string::npos) << "no recipe supervisord-program in the guide";
        if (!c.marked) program = withoutLinesOf(program, marker);
        write("supervisord.conf", std::string(kSupervisordHead) + replaced(program, "/opt/example/app", app));
    } else {
        // s6-supervise takes the same run file as runsv, as the guide says.
        std::string run = recipe("runit-run");
        ASSERT_NE(run.find(marker), std::string::npos) << "no recipe runit-run in the guide";
        if (!c.marked) run = withoutLinesOf(run, marker);
        fs::create_directory(path("svc"));
        write("svc/run", replaced(run, "/opt/example/app", app));
    }

    Options options;
    options.extraEnv = {"OUT=" + dir()};
    Outcome r = script(kSupervise, options, {c.supervisor, std::to_string(c.supervised + c.unsupervised)});
    ASSERT_EQ(r.status, 0) << "version 1 never started: " << readFile("supervisor.out");

    std::string supervisor = readLine("supervisor");
    int supervised = 0;
    int unsupervised = 0;
    std::istringstream instances(readFile("instances"));
    for (std::string pid, parent; instances >> pid >> parent;) (parent == supervisor ? supervised : unsupervised)++;
    EXPECT_EQ(supervised, c.supervised) << "started:\n" << readFile("started") << "running:\n" << readFile("instances");
    EXPECT_EQ(unsupervised, c.unsupervised) << "started:\n"
                                            << readFile("started") << "running:\n"
                                            << readFile("instances");
    if (c.marked) {
        EXPECT_FALSE(exists("relauncher.pid")) << "the application started the relauncher under the marker";
    } else {
        // The relauncher ran to its start of the new file.
        std::string old = readFile("started");
        old = old.substr(2, old.find('\n') - 2);
        EXPECT_SAME_BYTES(readFile("relaunch.log"), header({relauncherPath(), app, old, "app"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Places, Supervisor, ::testing::ValuesIn(kSupervisorCases),
                         [](const ::testing::TestParamInfo<SupervisorCase>& info) {
                             return std::string(info.param.name);
                         });

// Starts the server (app.py), init's child, asks it a question, sends it
// SIGUSR1 and, once version 2 has said whether it listens, asks again:
// answer.before and answer.after. Then kills every master and worker that
// the log names.
constexpr const char* kServe = R"sh(ask() {
  python3 -c 'import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
sys.stdout.write(s.makefile().readline())' "$1" 2>/dev/null || echo refused
}
# Any free port, and version 1, whatever the caller's environment holds.
unset PORT RELAUNCHED_FROM
sh -c './app.py >> relaunch.log 2>&1 < /dev/null & echo $!' > master.pid
i=0
until grep -q 'version 1.*listening' relaunch.log 2>/dev/null; do
  i=$((i + 1)); [ $i -lt 400 ] || exit 3; sleep 0.05
done
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' relaunch.log)
ask "$port" > answer.before
kill -USR1 "$(cat master.pid)"
i=0
until grep -q 'version 2.*\(listening\|cannot listen\)' relaunch.log; do
  i=$((i + 1)); [ $i -lt 600 ] || break; sleep 0.05
done
ask "$port" > answer.after
for p in $(sed -n 's/.*pid \([0-9]*\): listening.*workers \(.*\)/\1 \2/p' relaunch.log); do
  kill -KILL $p 2>/dev/null
done
exit 0
)sh";

struct WorkersCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> changes;  // made to the example
    bool relaunched;                                           // version 2 holds the port
};

// The example as it stands, and with parts of the rule left out.
const std::pair<std::string, std::string> kNoStop = {"    stop_workers(workers)\n", ""};
const std::pair<std::string, std::string> kLingers = {"    stop_workers(workers)\n", "    time.sleep(1000)\n"};
const std::pair<std::string, std::string> kNoWatch = {"    watched = end_with_master(master, alive)\n",
                                                      "    watched = []\n"};
const std::pair<std::string, std::string> kNoDeathSignal = {"    if sys.platform == \"linux\":\n", "    if False:\n"};

const WorkersCase kWorkersCases[] = {
    {"StoppedByTheMasterTheNewInstanceHoldsThePort", {}, true},
    {"LeftRunningTheyKeepThePortForTheOldVersion", {kNoStop, kNoWatch}, false},
    {"KilledMastersWorkersEndByParentDeathSignal", {kLingers}, true},
    {"KilledMastersWorkersEndAtTheEndOfAPipe", {kLingers, kNoDeathSignal}, true},
};

void PrintTo(const WorkersCase& c, std::ostream* os) { *os << c.name; }

class Workers : public Sandbox, public ::testing::WithParamInterface<WorkersCase> {};

TEST_P(Workers, Relaunch) {
    const WorkersCase& c = GetParam();
    std::ifstream in(EXAMPLE_WORKERS_PATH);
    std::string app((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [from, to] : c.changes) {
        std::size_t at = app.find(from);
        ASSERT_TRUE(at != std::string::npos && app.find(from, at + 1) == std::string::npos)
            << "the example holds \"" << from << "\" not exactly once";
        app.replace(at, from.size(), to);
    }
    std::ofstream(path("app.py")) << app;
    fs::permissions(path("app.py"), fs::perms::owner_all);
    fs::copy_file(relauncherPath(), path("relauncher"));

    Outcome r = script(kServe);
    ASSERT_EQ(r.status, 0) << "the server never listened: " << readFile("relaunch.log");
    std::string log = readFile("relaunch.log");
    std::string oldPid = readLine("master.pid");
    EXPECT_SAME_BYTES(readFile("answer.before"), "version 1, master " + oldPid + "\n");
    EXPECT_NE(log.find(header({path("relauncher"), path("app.py"), oldPid, "app.py"})), std::string::npos) << log;
    std::string port = log.substr(log.find("127.0.0.1:") + 10);
    port = port.substr(0, port.find(','));
    if (c.relaunched) {
        std::size_t at = log.find("version 2, pid ");
        ASSERT_NE(at, std::string::npos) << log;
        std::string newPid = log.substr(at + 15, log.find(':', at) - at - 15);
        EXPECT_SAME_BYTES(readFile("answer.after"), "version 2, master " + newPid + "\n") << log;
        EXPECT_NE(log.find("pid " + newPid + ": listening on 127.0.0.1:" + port + ","), std::string::npos) << log;
    } else {
        // The update silently not applied but for the log: the old
        // version's workers answer, the new instance wrote why it ended.
        EXPECT_SAME_BYTES(readFile("answer.after"), "version 1, master " + oldPid + "\n");
        EXPECT_NE(log.find(": cannot listen on 127.0.0.1:" + port + ": Address already in use\n"), std::string::npos)
            << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Places, Workers, ::testing::ValuesIn(kWorkersCases),
                         [](const ::testing::TestParamInfo<WorkersCase>& info) {
                             return std::string(info.param.name);
                         });

// Starts Debian's HTTP server, init's child, through the launcher with its
// options ($1: port, $2: directory), asks for the file there, and has the
// relauncher replace it with $3 started as {example}. Then asks again until
// an answer comes (for about 10 s at most), writes each server still
// running to servers, and ends them.
constexpr const char* kServeThroughLauncher = R"sh(get() {
  python3 -c 'import sys, time, urllib.request
for _ in range(100):
    try:
        body = urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/file", timeout=5).read()
        break
    except OSError:
        time.sleep(0.1)
else:
    sys.exit(1)
sys.stdout.write(body.decode())' "$1"
}
sh -c '"$@" > server.out 2>&1 < /dev/null & echo $!' sh ./launcher -m http.server --bind 127.0.0.1 --directory "$2" "$1" > server.pid
get "$1" > answer.before || exit 3
setsid "$RELAUNCHER" "$3" "$(cat server.pid)" example < /dev/null > relaunch.log 2>&1 &
wait $!
echo $? > relauncher.status
get "$1" > answer.after
: > servers
for p in /proc/[0-9]*; do
  case $(tr '\0' ' ' < $p/cmdline 2>/dev/null) in
    "/usr/bin/python3 -m http.server "*) echo "${p#/proc/}" >> servers; kill -KILL "${p#/proc/}" ;;
  esac
done
exit 0
)sh";

struct OptionsCase {
    const char* name;
    bool throughLauncher;  // PATH is the launcher, not the program
};

const OptionsCase kOptionsCases[] = {
    {"TheLauncherPutsThemBack", true},
    {"TheProgramAloneComesBackWithout", false},
};

void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class Options : public Sandbox, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(Options, Relaunch) {
    const OptionsCase& c = GetParam();
    const std::string python = "/usr/bin/python3";
    std::string launcher = recipe("options-launcher");
    ASSERT_NE(launcher.find("/opt/example/app"), std::string::npos) << "no recipe options-launcher in the guide";
    std::ofstream(path("launcher")) << replaced(launcher, "/opt/example/app", python);
    fs::permissions(path("launcher"), fs::perms::owner_all);
    // Options that a launcher which splits or loses quotes would not keep.
    const std::string site = "site 'one' \"two\"\nthree";
    fs::create_directory(path(site));
    std::ofstream(path(site + "/file")) << "served\n";
    // A free port on the loopback: given back as soon as it is known.
    HostRun port = runOnHost({python, "-c",
                              "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); "
                              "print(s.getsockname()[1])"});
    ASSERT_EQ(port.status, 0) << port.output;
    port.output.pop_back();

    Sandbox::Options options;
    // The server's banner must reach the log before the server is killed,
    // whatever buffering the caller's environment asks for.
    options.extraEnv = {"XDG_STATE_HOME=" + path("state"), "PYTHONUNBUFFERED=1"};
    Outcome r = script(kServeThroughLauncher, options,
                       {port.output, path(site), c.throughLauncher ? path("launcher") : python});
    ASSERT_EQ(r.status, 0) << "the server never answered through the launcher: " << readFile("server.out");
    EXPECT_SAME_BYTES(readFile("answer.before"), "served\n");
    EXPECT_EQ(readLine("relauncher.status"), "0");
    std::string oldPid = readLine("server.pid");
    const std::string started = c.throughLauncher ? path("launcher") : python;
    std::string log = readFile("relaunch.log");
    std::string head = header({relauncherPath(), started, oldPid, "example"});
    if (c.throughLauncher) {
        // Then the new server's own output, which names the address it was given.
        EXPECT_SAME_BYTES(log.substr(0, head.size()), head);
        EXPECT_TRUE(log.find("\nServing HTTP on 127.0.0.1 port " + port.output + " ", head.size() - 1) !=
                    std::string::npos)
            << log;
        EXPECT_SAME_BYTES(readFile("answer.after"), "served\n") << readFile("server.out");
        std::string servers = readFile("servers");
        EXPECT_TRUE(!servers.empty() && servers.find('\n') == servers.size() - 1 && servers != oldPid + "\n")
            << "not one new server: " << servers;
    } else {
        EXPECT_SAME_BYTES(log, head);
        EXPECT_SAME_BYTES(readFile("answer.after"), "");
        EXPECT_SAME_BYTES(readFile("servers"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Places, Options, ::testing::ValuesIn(kOptionsCases),
                         [](const ::testing::TestParamInfo<OptionsCase>& info) {
                             return std::string(info.param.name);
                         });

// The quick start's Python program, as it stands beside the relauncher:
// it starts the relauncher and exits; the new instance writes its line.
class QuickStart : public Sandbox {};

TEST_F(QuickStart, PythonRelaunchesOnce) {
    std::string program = recipe("quickstart-python");
    ASSERT_NE(program, "") << "no recipe quickstart-python in the guide";
    std::ofstream(path("app.py")) << program;
    fs::permissions(path("app.py"), fs::perms::owner_all);
    fs::copy_file(relauncherPath(), path("relauncher"));
    // The namespace's init waits for the new instance too.
    Outcome r = script(R"sh(./app.py > app.out 2>&1 < /dev/null &
echo $! > app.pid
wait $!
)sh");
    EXPECT_EQ(r.status, 0) << readFile("app.out");
    EXPECT_SAME_BYTES(readFile("app.out"), "");
    std::string pid = readLine("app.pid");
    EXPECT_SAME_BYTES(readFile("relaunch.log"), header({path("relauncher"), path("app.py"), pid, "app.py"}) +
                                                    "relaunched from pid " + pid + "\n");
}

// While a relauncher runs (in its pause, replacing an id that names
// nothing), an update puts a new one in its place ($1: write or rename).
constexpr const char* kUpdateRunningRelauncher = R"sh(cp "$RELAUNCHER" relauncher
ls -i relauncher > inode.before
./relauncher "$PROBE" "$2" new-app > relaunch.log 2>&1 &
until [ -s relaunch.log ]; do sleep 0.01; done
case $1 in
  write) cp "$RELAUNCHER" relauncher 2> update.err ;;
  rename) cp "$RELAUNCHER" relauncher.new 2> update.err && mv relauncher.new relauncher 2>> update.err ;;
esac
echo $? > update.status
ls -i relauncher > inode.after
wait
)sh";

struct UpdateCase {
    const char* name;
    const char* how;
    bool replaced;  // the name refers to the new file
};

const UpdateCase kUpdateCases[] = {
    {"WritingOverItFailsTextFileBusy", "write", false},
    {"RenamingOverItTakesTheName", "rename", true},
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class RelauncherUpdate : public Sandbox, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(RelauncherUpdate, WhileItRuns) {
    const UpdateCase& c = GetParam();
    Options options;
    options.extraEnv = {"LC_ALL=C"};  // cp's message as written below, whatever the caller's locale
    Outcome r = script(kUpdateRunningRelauncher, options, {c.how, kNoSuchPid});
    EXPECT_EQ(r.status, 0);
    if (c.replaced) {
        EXPECT_EQ(readLine("update.status"), "0") << readFile("update.err");
        EXPECT_SAME_BYTES(readFile("update.err"), "");
        EXPECT_NE(readFile("inode.after"), readFile("inode.before"));
    } else {
        EXPECT_NE(readLine("update.status"), "0");
        EXPECT_SAME_BYTES(readFile("update.err"), "cp: cannot create regular file 'relauncher': Text file busy\n");
        EXPECT_SAME_BYTES(readFile("inode.after"), readFile("inode.before"));
    }
    // The running one went on to its start either way.
    EXPECT_SAME_BYTES(readFile("relaunch.log"), header({"./relauncher", probePath(), kNoSuchPid, "new-app"}));
    ASSERT_PROBE_REPORT(report);
    EXPECT_EQ(valuesOf(report, "argv"), std::vector<std::string>{"new-app"});
}

INSTANTIATE_TEST_SUITE_P(Guide, RelauncherUpdate, ::testing::ValuesIn(kUpdateCases),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

}  // namespace
