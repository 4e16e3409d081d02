// SPDX-License-Identifier: MIT
// The guide's recipes for desktop places, each with the real program from
// Debian, inside the tests' sandbox: a sandbox made with bubblewrap as
// Flatpak makes one, a terminal application in a tmux pane, and a window
// under Xvfb and a window manager.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "guide.hpp"
#include "host_tools.hpp"
#include "sandbox.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

class Desktop : public Sandbox {
protected:
    void needs(std::initializer_list<const char*> tools, const char* packages) {
        for (const char* tool : tools) {
            if (!have(tool)) GTEST_SKIP() << tool << " is not installed (Debian packages " << packages << ")";
        }
    }
    void write(const std::string& name, const std::string& text, bool executable = false) {
        fs::create_directories(fs::path(path(name)).parent_path());
        std::ofstream(path(name), std::ios::binary) << text;
        if (executable) fs::permissions(path(name), fs::perms::owner_all);
    }
    // Generous: a relaunch lasts about 2 seconds.
    static Options slowRun() {
        Options options;
        options.init = {"--deadline", "240"};
        return options;
    }
};

// --- Flatpak ---------------------------------------------------------------

// The application, at /app/bin/app in the sandbox: it records each instance
// (its file's version, pid, pid namespace, whom it replaces, arguments),
// waits for the update, restarts by $ROUTE (through the portal, until the
// new instance runs) and exits 7. A new instance started by the relauncher
// ends at once; one started by the portal runs until it is released (exit
// 5) or interrupted.
constexpr const char* kFlatpakApp = R"sh(#!/bin/sh
[ $# -gt 0 ] && trap 'echo interrupted >> /out/ends; exit 130' INT
echo "@VERSION@ $$ $(readlink /proc/self/ns/pid) ${RELAUNCHED_FROM:--} $*" >> /out/instances
[ -n "$RELAUNCHED_FROM" ] && exit 0
if [ $# -gt 0 ]; then
  until [ -e /out/release ]; do sleep 0.01; done
  echo released >> /out/ends
  exit 5
fi
until [ -e /out/updated ]; do sleep 0.01; done
case $ROUTE in
relauncher)
  RELAUNCHED_FROM=$$ setsid /app/bin/relauncher /app/bin/app $$ app < /dev/null > /out/relaunch.log 2>&1 &
  until [ -s /out/relaunch.log ]; do sleep 0.01; done ;;
portal)
  (/usr/libexec/flatpak-xdg-utils/flatpak-spawn $SPAWN_FLAGS /app/bin/app --replaces=$$ < /dev/null > /out/spawn.log 2>&1
   echo $? > /out/spawn.status) &
  until [ "$(wc -l < /out/instances)" -ge 2 ]; do sleep 0.01; done ;;
esac
exit 7
)sh";

// The flags that flatpak_run_setup_base_argv (common/flatpak-run.c) gives
// bwrap and that decide who lives how long, with Debian's /usr as the
// runtime and a deployed version as /app, the session bus bound in:
//   sandbox VERSION [FLAGS...] -- COMMAND...
constexpr const char* kFlatpakSandbox = R"sh(#!/bin/sh
here=$(dirname "$0") version=$1
shift
exec bwrap --unshare-user --disable-userns --unshare-pid --proc /proc --dev /dev \
  --dir /tmp --dir /var/tmp --dir /run/host --perms 0700 --dir /run/user/0 \
  --setenv XDG_RUNTIME_DIR /run/user/0 --setenv DBUS_SESSION_BUS_ADDRESS unix:path=/run/bus/socket \
  --ro-bind /usr /usr --symlink usr/lib /lib --symlink usr/lib64 /lib64 \
  --symlink usr/bin /bin --symlink usr/sbin /sbin \
  --ro-bind "$here/deploy/$version" /app --bind "$here/out" /out --bind "$here/bus" /run/bus "$@"
)sh";

// A stand-in for Flatpak's portal on the session bus, as handle_spawn
// (portal/flatpak-portal.c) answers Spawn: a new sandbox of the latest
// version (FLATPAK_SPAWN_FLAGS_LATEST_VERSION) or of the caller's, in a
// session of its own with every signal at its default, its child; SpawnExited when it ends; with
// FLATPAK_SPAWN_FLAGS_WATCH_BUS, SIGINT to its process group once the
// caller has left the bus.
constexpr const char* kPortal = R"py(#!/usr/bin/python3
import os, signal, subprocess, sys
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib

NAME = PATH_IFACE = "org.freedesktop.portal.Flatpak"
PATH = "/org/freedesktop/portal/Flatpak"
LATEST_VERSION, WATCH_BUS = 1 << 1, 1 << 4
here = sys.argv[1]

def default_signals():
    """As child_setup_func: no signal blocked, every one at its default."""
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
    for sig in signal.valid_signals() - {signal.SIGKILL, signal.SIGSTOP}:
        signal.signal(sig, signal.SIG_DFL)

def log(line):
    with open(os.path.join(here, "portal.log"), "a") as f:
        f.write(line + "\n")

class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.callers = {}
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return {"version": dbus.UInt32(6), "supports": dbus.UInt32(0)}[name]

    @dbus.service.method(PATH_IFACE, in_signature="ayaaya{uh}a{ss}ua{sv}", out_signature="u",
                         sender_keyword="sender")
    def Spawn(self, cwd, argv, fds, envs, flags, options, sender=None):
        argv = [bytes(a).rstrip(b"\0").decode() for a in argv]
        fds = {int(k): v.take() for k, v in fds.items()}
        latest = bool(flags & LATEST_VERSION)
        version = os.readlink(os.path.join(here, "active")) if latest else open(os.path.join(here, "first")).read().strip()
        child = subprocess.Popen([os.path.join(here, "sandbox"), version, "--"] + argv,
                                 stdin=fds.get(0), stdout=fds.get(1), stderr=fds.get(2), start_new_session=True,
                                 preexec_fn=default_signals)
        for fd in fds.values():
            os.close(fd)
        self.callers[child.pid] = (str(sender), bool(flags & WATCH_BUS))
        GLib.child_watch_add(child.pid, self.exited)
        log(f"spawn flags={int(flags)} version={version}")
        return dbus.UInt32(child.pid)

    @dbus.service.signal(PATH_IFACE, signature="uu")
    def SpawnExited(self, pid, status):
        pass

    def exited(self, pid, status):
        self.callers.pop(pid, None)
        log(f"exited status={status}")
        self.SpawnExited(dbus.UInt32(pid), dbus.UInt32(status))

    def owner_changed(self, name, old, new):
        for pid, (caller, watch) in list(self.callers.items()):
            if name == caller and new == "":
                if watch:
                    os.killpg(pid, signal.SIGINT)
                    log("interrupted: its caller left the bus")
                log("caller left the bus")

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[2])
portal = Portal(bus)
name = dbus.service.BusName(NAME, bus)
open(os.path.join(here, "portal.ready"), "w").close()
GLib.MainLoop().run()
)py";

// The launcher waits for bwrap as for `flatpak run`, which execs it. For
// the portal, a session bus of the test's own and the stand-in on it.
constexpr const char* kFlatpakRun = R"sh(route=$1 die=$2 watch=$3
own=$(readlink /proc/self/ns/pid)
in_namespace() {  # in_namespace NS: a process of that pid namespace exists
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/ns/pid" 2>/dev/null)" = "$1" ] && return 0
  done
  return 1
}
nested() {
  for p in /proc/[0-9]*; do
    ns=$(readlink "$p/ns/pid" 2>/dev/null) && [ "$ns" != "$own" ] && return 0
  done
  return 1
}
await() {  # await CONDITION...: true once it holds, within a generous bound
  i=0
  until "$@"; do i=$((i + 1)); [ $i -le 3000 ] || return 1; sleep 0.02; done
}
gone() { ! "$@"; }
two_instances() { [ "$(wc -l < out/instances)" -ge 2 ]; }
started() { [ -s out/instances ]; }
exists() { [ -e "$1" ]; }
trap 'touch out/release; [ -z "$portal" ] || kill $portal; [ -z "$bus" ] || kill $bus; wait' EXIT
touch out/instances
readlink active > first
if [ "$route" = portal ]; then
  dbus-daemon --session --nofork --address="unix:path=$PWD/bus/socket" 2> dbus.err &
  bus=$!
  await exists bus/socket || exit 3
  ./portal.py "$PWD" "unix:path=$PWD/bus/socket" 2> portal.err &
  portal=$!
  await exists portal.ready || exit 3
fi
flags=
[ "$die" = 1 ] && flags=--die-with-parent
spawn_flags=--latest-version
[ "$watch" = 1 ] && spawn_flags="$spawn_flags --watch-bus"
./sandbox "$(cat first)" $flags --setenv ROUTE "$route" --setenv SPAWN_FLAGS "$spawn_flags" -- /app/bin/app 2> bwrap.err &
app=$!
await started || exit 4
ln -s v2 active.new && mv -T active.new active && touch out/updated || exit 5
wait $app
echo $? > bwrap.status
cp out/instances instances.at-return
if [ "$route" = portal ]; then
  await two_instances || exit 6
  old=$(head -n 1 out/instances | cut -d' ' -f3)
  # Under --die-with-parent the old sandbox goes, and flatpak-spawn's bus
  # connection with it; otherwise flatpak-spawn holds the sandbox while the
  # new instance runs.
  [ "$die" = 1 ] && await gone in_namespace "$old" && await grep -q 'caller left' portal.log
  if in_namespace "$old"; then echo alive; else echo gone; fi > old-sandbox
  touch out/release
fi
await gone nested || exit 7
)sh";

struct FlatpakCase {
    const char* name;
    const char* route;  // relauncher: started inside the sandbox; portal: flatpak-spawn --latest-version
    bool dieWithParent;
    bool watchBus;  // flatpak-spawn --watch-bus
    bool relaunched;
    const char* newVersion;  // of the relaunched instance
    bool sameSandbox;        // it runs in the old sandbox's pid namespace
    // For the portal: the old sandbox while the new instance runs, how the
    // new instance ended, and flatpak-spawn's status ("" when it was killed).
    const char* oldSandbox;
    const char* end;
    const char* spawnStatus;
};

const FlatpakCase kFlatpakCases[] = {
    {"RelauncherInsideDiesWithParent", "relauncher", true, false, false, "", false, "", "", ""},
    {"RelauncherInsideRestartsTheOldVersionAfterTheLauncherReturned", "relauncher", false, false, true, "1", true, "",
     "", ""},
    {"PortalStartsTheLatestVersionThatOutlivesTheSandbox", "portal", true, false, true, "2", false, "gone", "released",
     ""},
    {"PortalWithoutDieWithParentKeepsTheOldSandboxWhileTheNewRuns", "portal", false, false, true, "2", false, "alive",
     "released", "5"},
    {"PortalWatchingTheBusInterruptsTheNewInstance", "portal", true, true, true, "2", false, "gone", "interrupted", ""},
};

void PrintTo(const FlatpakCase& c, std::ostream* os) { *os << c.name; }

class FlatpakSandbox : public Desktop, public ::testing::WithParamInterface<FlatpakCase> {
protected:
    void SetUp() override {
        Desktop::SetUp();
        needs({"bwrap"}, "bubblewrap");
        if (std::string(GetParam().route) == "portal") {
            needs({"dbus-daemon", "/usr/libexec/flatpak-xdg-utils/flatpak-spawn"}, "dbus-daemon, flatpak-xdg-utils");
            if (std::system("/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null") != 0)
                GTEST_SKIP() << "no dbus or gi for /usr/bin/python3 (Debian packages python3-dbus, python3-gi)";
        }
    }
};

TEST_P(FlatpakSandbox, Relaunch) {
    const FlatpakCase& c = GetParam();
    for (const char* version : {"v1", "v2"}) {
        std::string app = kFlatpakApp;
        app.replace(app.find("@VERSION@"), 9, version + 1);
        write(std::string("deploy/") + version + "/bin/app", app, true);
        fs::copy_file(shippedRelauncher(), path(std::string("deploy/") + version + "/bin/relauncher"));
    }
    fs::create_directory_symlink("v1", path("active"));
    for (const char* dir : {"out", "bus"}) fs::create_directories(path(dir));
    write("sandbox", kFlatpakSandbox, true);
    write("portal.py", kPortal, true);
    Outcome r = script(kFlatpakRun, slowRun(), {c.route, c.dieWithParent ? "1" : "0", c.watchBus ? "1" : "0"});
    ASSERT_EQ(r.status, 0) << readFile("bwrap.err") << readFile("portal.err") << readFile("dbus.err")
                           << readFile("out/spawn.log") << readFile("portal.log");
    EXPECT_SAME_BYTES(readFile("bwrap.err"), "");
    // bwrap returns the application's own status, as soon as it has ended:
    // the launcher sees the application end, whatever follows.
    EXPECT_EQ(readFile("bwrap.status"), "7\n");
    std::vector<std::string> instances = linesOf(readFile("out/instances"));
    ASSERT_GE(instances.size(), 1u);
    std::vector<std::string> old = fieldsOf(instances[0]);
    ASSERT_EQ(old.size(), 4u) << instances[0];
    EXPECT_EQ(old[0], "1");
    EXPECT_EQ(old[3], "-");
    if (std::string(c.route) == "relauncher") {
        EXPECT_SAME_BYTES(readFile("out/relaunch.log"), header({"/app/bin/relauncher", "/app/bin/app", old[1], "app"}));
        EXPECT_EQ(linesOf(readFile("instances.at-return")), std::vector<std::string>{instances[0]})
            << "the launcher's bwrap returned after the new instance started";
    }
    if (!c.relaunched) {
        EXPECT_EQ(instances.size(), 1u) << readFile("out/instances");
        return;
    }
    ASSERT_EQ(instances.size(), 2u) << readFile("out/instances");
    std::vector<std::string> next = fieldsOf(instances[1]);
    ASSERT_GE(next.size(), 4u) << instances[1];
    EXPECT_EQ(next[0], c.newVersion) << "the version the new instance runs";
    EXPECT_EQ(next[2] == old[2], c.sameSandbox) << "pid namespaces: " << old[2] << ", " << next[2];
    if (std::string(c.route) == "relauncher") {
        EXPECT_EQ(next[3], old[1]);
        EXPECT_EQ(next.size(), 4u) << "argv beyond ARG: " << instances[1];
        return;
    }
    EXPECT_EQ(next[3], "-");
    ASSERT_EQ(next.size(), 5u) << instances[1];
    EXPECT_EQ(next[4], "--replaces=" + old[1]);
    EXPECT_EQ(readLine("old-sandbox"), c.oldSandbox);
    EXPECT_EQ(readLine("out/ends"), c.end) << readFile("portal.log");
    EXPECT_EQ(readLine("out/spawn.status"), c.spawnStatus) << readFile("out/spawn.log");
    std::string flags = c.watchBus ? "18" : "2";  // LATEST_VERSION, WATCH_BUS
    EXPECT_EQ(linesOf(readFile("portal.log")).at(0), "spawn flags=" + flags + " version=v2") << readFile("portal.log");
}

INSTANTIATE_TEST_SUITE_P(Desktop, FlatpakSandbox, ::testing::ValuesIn(kFlatpakCases),
                         [](const ::testing::TestParamInfo<FlatpakCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Terminals -------------------------------------------------------------

// The application, run in a tmux pane: it records each instance (its
// file's version, pid, terminal, its place there, whom it replaces); the
// new version then reads a line from its standard input, and runs until
// the panes are listed. The old one installs the update by rename and
// restarts by $MODE: reexec, itself in place; pane, the guide's block
// tmux-relaunch, which starts the relauncher with the guide's
// relaunch-in-pane as PATH; alone, the relauncher with itself as PATH, as
// for any application; job and session, the same with the terminal as
// standard input, in the shell's session or in one of its own.
constexpr const char* kTerminalApp = R"sh(#!/bin/sh
version=@VERSION@
tty=$(tty) || tty=none
set -- $(cut -d')' -f2 "/proc/$$/stat")  # state ppid pgrp session tty_nr tpgid
if [ "$5" = 0 ]; then place=no-ctty; elif [ "$6" = "$3" ]; then place=foreground; else place=background; fi
echo "$version $$ $tty $place ${RELAUNCHED_FROM:--}" >> "$HERE/report"
if [ "$version" = 2 ]; then
  if IFS= read -r line; then echo "read $line"; else echo "no input"; fi >> "$HERE/report"
  until [ -e "$HERE/listed" ]; do sleep 0.01; done
  exit 0
fi
mv "$HERE/app.new" "$HERE/app" || exit 1
exec 3<&0
export RELAUNCHED_FROM=$$
case $MODE in
reexec) exec "$HERE/app" ;;
pane) . "$HERE/tmux-relaunch.sh" ;;
alone) setsid "$RELAUNCHER" "$HERE/app" $$ app < /dev/null > "$HERE/relaunch.log" 2>&1 & ;;
job) "$RELAUNCHER" "$HERE/app" $$ app <&3 > "$HERE/relaunch.log" 2>&1 & ;;
session) setsid "$RELAUNCHER" "$HERE/app" $$ app <&3 > "$HERE/relaunch.log" 2>&1 & ;;
esac
until [ -s "$HERE/relaunch.log" ]; do sleep 0.01; done
)sh";

// A tmux server of the test's own runs the application in a pane, as the
// pane's command or, for job and session, as a job of a shell with job
// control that stays; once the new version runs, a line is typed into the
// pane, and the panes left are listed.
constexpr const char* kTmuxRun = R"sh(mode=$1
t() { tmux -S "$PWD/tmux.sock" "$@"; }
trap 'touch listed; t kill-server 2>/dev/null' EXIT
await() {
  i=0
  until "$@"; do i=$((i + 1)); [ $i -le 3000 ] || return 1; sleep 0.02; done
}
has() { grep -q "$1" report 2>/dev/null; }
set -- "$PWD/app"
case $mode in job | session) set -- sh -m -c '"$HERE/app"; exec sleep 1000' ;; esac
t -f /dev/null new-session -d -s app -x 80 -y 24 -e "HERE=$PWD" -e "MODE=$mode" -e "RELAUNCHER=$RELAUNCHER" "$@" || exit 3
await has '^2 ' || exit 4
t send-keys -t app:0.0 hello Enter 2> send-keys.err
await has '^read \|^no input' || exit 5
t list-panes -a -F '#{pane_pid} #{pane_dead} #{pane_tty}' > panes 2>/dev/null
touch listed
)sh";

struct TerminalCase {
    const char* name;
    const char* mode;
    bool samePid;       // the new version runs in the old process
    const char* tty;    // the new version's terminal: "old", "pane" (the pane's now) or "none"
    const char* place;  // its place on it: foreground, background, no-ctty
    const char* read;   // what it read after "hello" was typed into the pane
    const char* pane;   // the pane afterwards: "new" (runs the new version), "shell", or "gone"
};

const TerminalCase kTerminalCases[] = {
    {"ReexecKeepsThePane", "reexec", true, "old", "foreground", "read hello", "new"},
    {"RelaunchedIntoTheSamePane", "pane", false, "pane", "foreground", "read hello", "new"},
    {"RelaunchedAloneLosesTheTerminalAndThePane", "alone", false, "none", "no-ctty", "no input", "gone"},
    {"RelaunchedInTheShellsSessionIsAnOrphanedBackgroundJob", "job", false, "old", "background", "no input", "shell"},
    {"RelaunchedInASessionOfItsOwnReadsATerminalNotItsOwn", "session", false, "old", "no-ctty", "read hello", "shell"},
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class Terminal : public Desktop, public ::testing::WithParamInterface<TerminalCase> {
protected:
    void SetUp() override {
        Desktop::SetUp();
        needs({"tmux", "setsid"}, "tmux, util-linux");
    }
};

TEST_P(Terminal, Relaunch) {
    const TerminalCase& c = GetParam();
    for (const char* version : {"1", "2"}) {
        std::string app = kTerminalApp;
        app.replace(app.find("@VERSION@"), 9, version);
        write(version == std::string("1") ? "app" : "app.new", app, true);
    }
    std::string relaunch = recipe("tmux-relaunch");
    ASSERT_NE(relaunch, "") << "no recipe tmux-relaunch in the guide";
    write("tmux-relaunch.sh", relaunch);
    std::string inPane = recipe("relaunch-in-pane");
    ASSERT_NE(inPane, "") << "no recipe relaunch-in-pane in the guide";
    write("relaunch-in-pane", inPane, true);

    Outcome r = script(kTmuxRun, slowRun(), {c.mode});
    ASSERT_EQ(r.status, 0) << readFile("report") << readFile("relaunch.log");
    std::vector<std::string> report = linesOf(readFile("report"));
    ASSERT_EQ(report.size(), 3u) << readFile("report");
    std::vector<std::string> old = fieldsOf(report[0]), next = fieldsOf(report[1]);
    ASSERT_EQ(old.size(), 5u) << report[0];
    ASSERT_EQ(next.size(), 5u) << report[1];
    EXPECT_EQ(old[0], "1");
    EXPECT_TRUE(old[2].starts_with("/dev/pts/")) << "the application had no terminal: " << report[0];
    EXPECT_EQ(old[3], "foreground") << report[0];
    EXPECT_EQ(next[0], "2");
    EXPECT_EQ(next[1] == old[1], c.samePid) << report[0] << " / " << report[1];
    EXPECT_EQ(next[4], old[1]) << "whom the new version replaces: " << report[1];
    if (!c.samePid) {
        std::string target = path(std::string(c.mode) == "pane" ? "relaunch-in-pane" : "app");
        EXPECT_SAME_BYTES(readFile("relaunch.log"), header({relauncherPath(), target, old[1], "app"}));
    }
    std::vector<std::string> panes = linesOf(readFile("panes"));
    std::string tty = c.tty;
    if (tty == "old") EXPECT_EQ(next[2], old[2]);
    if (tty == "none") EXPECT_EQ(next[2], "none");
    // A respawned pane may have a terminal other than the old one.
    if (tty == "pane") EXPECT_EQ(panes, std::vector<std::string>{next[1] + " 0 " + next[2]});
    EXPECT_EQ(next[3], c.place) << report[1];
    EXPECT_EQ(report[2], c.read);
    std::string pane = c.pane;
    if (pane == "gone") EXPECT_EQ(panes, std::vector<std::string>{}) << "a pane is left";
    if (pane == "new") EXPECT_EQ(fieldsOf(panes.at(0)).at(0), next[1]) << "the pane does not run the new version";
    if (pane == "shell") {
        ASSERT_EQ(panes.size(), 1u) << readFile("panes");
        EXPECT_NE(fieldsOf(panes[0]).at(0), next[1]) << "the pane runs the new version";
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, Terminal, ::testing::ValuesIn(kTerminalCases),
                         [](const ::testing::TestParamInfo<TerminalCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Windows ---------------------------------------------------------------

// A Tk application: once its window titled Example is shown, it records
// its version, pid, inner window, whom it replaces, display, authority file,
// locale and working directory. Version 1 then installs the update by
// rename and starts the relauncher as the guide's Python example does,
// and runs until it is killed; version 2 runs until the test is done.
constexpr const char* kWindowApp = R"py(#!/usr/bin/python3
import os, subprocess, tkinter
VERSION = "@VERSION@"
here = os.path.dirname(os.path.abspath(__file__))
root = tkinter.Tk()
root.title("Example")
tkinter.Label(root, text="version " + VERSION).pack()
root.wait_visibility(root)
with open(os.path.join(here, "report"), "a") as report:
    report.write(" ".join([VERSION, str(os.getpid()), hex(root.winfo_id()), os.environ.get("RELAUNCHED_FROM", "-"),
                           os.environ["DISPLAY"], os.environ["XAUTHORITY"], os.environ.get("LANG", "-"),
                           os.getcwd()]) + "\n")
if VERSION == "1":
    os.replace(os.path.join(here, "app.new"), os.path.join(here, "app.py"))
    with open(os.path.join(here, "relaunch.log"), "ab") as log:
        subprocess.Popen([os.environ["RELAUNCHER"], os.path.join(here, "app.py"), str(os.getpid()), "example"],
                         env=dict(os.environ, RELAUNCHED_FROM=str(os.getpid())), stdin=subprocess.DEVNULL,
                         stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
def done():
    if os.path.exists(os.path.join(here, "done")):
        root.destroy()
    else:
        root.after(20, done)
done()
root.mainloop()
)py";

// Xvfb on a display of its own choice, reachable only with the cookie in
// $XAUTHORITY and only through the abstract socket (nothing is written
// outside the work directory), twm as the window manager, and the
// application started there in a folder of its own; once version 2's
// window is managed, the windows titled Example and its properties are
// listed.
constexpr const char* kXvfbRun = R"sh(await() {
  i=0
  until "$@"; do i=$((i + 1)); [ $i -le 3000 ] || return 1; sleep 0.02; done
}
gone() { ! kill -0 "$pid" 2>/dev/null; }
# The new instance ends first, so that it sees no broken connection.
trap 'touch done; [ -z "$pid" ] || await gone; kill $wm $x 2>/dev/null; wait' EXIT
cookie=$(mcookie) && xauth -q -f server.auth add :0 . "$cookie" 2> xauth.err || exit 3
Xvfb -displayfd 3 -nolock -nolisten tcp -nolisten unix -auth "$PWD/server.auth" -screen 0 640x480x24 \
  3> display 2> xvfb.err &
x=$!
await test -s display || exit 4
export DISPLAY=:$(cat display) XAUTHORITY="$PWD/Xauthority" LANG=C.UTF-8
xauth -q add "$DISPLAY" . "$cookie" 2>> xauth.err || exit 3
# Xvfb has no fonts but the built-in fixed
printf 'RandomPlacement\nNoGrabServer\n' > twmrc
for font in Title Resize Menu Icon IconManager; do echo "${font}Font \"fixed\""; done >> twmrc
twm -f "$PWD/twmrc" 2> twm.err &
wm=$!
mkdir cwd && (cd cwd && exec "$PWD/../app.py" 2> ../app.err) &
two() { [ "$({ wc -l < report; } 2>/dev/null)" -ge 2 ] 2>/dev/null; }
await two || exit 5
pid=$(sed -n 2p report | cut -d' ' -f2) inner=$(sed -n 2p report | cut -d' ' -f3)
shown() {
  w=$(xdotool search --name '^Example$') && [ "$(echo "$w" | wc -l)" -eq 1 ] &&
    xwininfo -children -id "$w" | grep -q "^ *$inner " && xprop -id "$w" WM_STATE | grep -q 'window state: Normal'
} 2>/dev/null
await shown || { xwininfo -root -tree > debug 2>&1; for w in $w; do xprop -id $w; done >> debug 2>&1; exit 6; }
xdotool search --name '^Example$' > windows
xprop -id "$w" WM_NAME WM_STATE > properties
xwininfo -children -id "$w" | grep -c "^ *$inner " > holds-inner
xwininfo -id "$w" | grep 'Map State' > map-state
)sh";

class Window : public Desktop {
protected:
    void SetUp() override {
        Desktop::SetUp();
        needs({"Xvfb", "xauth", "mcookie", "twm", "xdotool", "xprop", "xwininfo"},
              "xvfb, xauth, util-linux, twm, xdotool, x11-utils");
        if (std::system("/usr/bin/python3 -c 'import tkinter' 2>/dev/null") != 0)
            GTEST_SKIP() << "no tkinter for /usr/bin/python3 (Debian package python3-tk)";
    }
};

TEST_F(Window, ComesBackWithItsTitleOnTheSameDisplay) {
    for (const char* version : {"1", "2"}) {
        std::string app = kWindowApp;
        app.replace(app.find("@VERSION@"), 9, version);
        write(version == std::string("1") ? "app.py" : "app.new", app, true);
    }
    Outcome r = script(kXvfbRun, slowRun());
    ASSERT_EQ(r.status, 0) << readFile("debug") << readFile("report") << readFile("xvfb.err") << readFile("twm.err")
                           << readFile("app.err") << readFile("relaunch.log");
    std::vector<std::string> report = linesOf(readFile("report"));
    ASSERT_EQ(report.size(), 2u) << readFile("report");
    std::vector<std::string> old = fieldsOf(report[0]), next = fieldsOf(report[1]);
    ASSERT_EQ(old.size(), 8u) << report[0];
    ASSERT_EQ(next.size(), 8u) << report[1];
    EXPECT_EQ(old[0], "1");
    EXPECT_EQ(next[0], "2");
    EXPECT_EQ(next[3], old[1]) << "whom the new instance replaces";
    EXPECT_SAME_BYTES(readFile("relaunch.log"), header({relauncherPath(), path("app.py"), old[1], "example"}));
    // The display, its authority file, the locale and the folder: as the
    // old instance had them.
    EXPECT_SAME_ELEMENTS(std::vector<std::string>(next.begin() + 4, next.end()),
                         std::vector<std::string>(old.begin() + 4, old.end()));
    EXPECT_EQ(old[7], path("cwd"));
    // One window titled Example: the new process's (its Tk window is the
    // child of that one), shown and managed by the window manager.
    EXPECT_EQ(linesOf(readFile("windows")).size(), 1u) << readFile("windows");
    EXPECT_EQ(readFile("holds-inner"), "1\n");
    EXPECT_EQ(readFile("properties"),
              "WM_NAME(STRING) = \"Example\"\nWM_STATE(WM_STATE):\n\t\twindow state: Normal\n\t\ticon window: 0x0\n");
    EXPECT_EQ(readFile("map-state"), "  Map State: IsViewable\n");
}

}  // namespace
