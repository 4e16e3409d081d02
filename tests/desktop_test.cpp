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
// waits for the update, restarts by $ROUTE and exits 7. A new instance only
// records.
constexpr const char* kFlatpakApp = R"sh(#!/bin/sh
echo "@VERSION@ $$ $(readlink /proc/self/ns/pid) ${RELAUNCHED_FROM:--} $*" >> /out/instances
[ -z "$RELAUNCHED_FROM" ] && [ $# -eq 0 ] || exit 0
until [ -e /out/updated ]; do sleep 0.01; done
case $ROUTE in
relauncher)
  RELAUNCHED_FROM=$$ setsid /app/bin/relauncher /app/bin/app $$ app < /dev/null > /out/relaunch.log 2>&1 &
  until [ -s /out/relaunch.log ]; do sleep 0.01; done ;;
portal)
  echo "/app/bin/app --replaces=$$" > /run/portal/spawn ;;
esac
exit 7
)sh";

// The flags that flatpak_run_setup_base_argv (common/flatpak-run.c) gives
// bwrap and that decide who lives how long, with Debian's /usr as the
// runtime and the deployed version that `active` names as /app; the
// launcher waits for bwrap as for `flatpak run`, which execs it. The stand-in
// portal answers one Spawn with the latest version, no --watch-bus: a new
// sandbox, its own session, nothing tied to the caller.
constexpr const char* kFlatpakRun = R"sh(route=$1 die=$2
sandbox() {  # sandbox [setsid] -- FLAGS -- COMMAND...
  version=$(readlink active) session=
  [ "$1" = setsid ] && session=setsid
  shift
  $session bwrap --unshare-user --disable-userns --unshare-pid --proc /proc --dev /dev \
    --dir /tmp --dir /var/tmp --dir /run/host --perms 0700 --dir /run/user/0 \
    --setenv XDG_RUNTIME_DIR /run/user/0 --setenv ROUTE "$route" \
    --ro-bind /usr /usr --symlink usr/lib /lib --symlink usr/lib64 /lib64 \
    --symlink usr/bin /bin --symlink usr/sbin /sbin \
    --ro-bind "$PWD/deploy/$version" /app --bind "$PWD/out" /out --bind "$PWD/portal" /run/portal "$@"
}
own=$(readlink /proc/self/ns/pid)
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
two_instances() { [ "$(wc -l < out/instances)" -ge 2 ]; }
started() { [ -s out/instances ]; }
updated() { [ -e out/updated ]; }
mkfifo portal/spawn || exit 3
if [ "$route" = portal ]; then
  (read -r command argument < portal/spawn
   sandbox setsid -- "$command" "$argument" < /dev/null >> portal.log 2>&1 &) &
fi
touch out/instances
flags=
[ "$die" = 1 ] && flags=--die-with-parent
sandbox -- $flags -- /app/bin/app 2> bwrap.err &
app=$!
await started || exit 4
ln -s v2 active.new && mv -T active.new active && touch out/updated || exit 5
wait $app
echo $? > bwrap.status
cp out/instances instances.at-return
[ "$route" = portal ] && { await two_instances || exit 6; }
i=0; while nested; do i=$((i + 1)); [ $i -le 3000 ] || exit 7; sleep 0.02; done
)sh";

struct FlatpakCase {
    const char* name;
    const char* route;  // relauncher: started inside the sandbox; portal: a new sandbox
    bool dieWithParent;
    bool relaunched;
    const char* newVersion;  // of the relaunched instance
    bool sameSandbox;        // it runs in the old sandbox's pid namespace
};

const FlatpakCase kFlatpakCases[] = {
    {"RelauncherInsideDiesWithParent", "relauncher", true, false, "", false},
    {"RelauncherInsideRestartsTheOldVersionAfterTheLauncherReturned", "relauncher", false, true, "1", true},
    {"PortalStartsTheLatestVersionInANewSandbox", "portal", true, true, "2", false},
    {"PortalStartsTheLatestVersionWithoutDieWithParentToo", "portal", false, true, "2", false},
};

void PrintTo(const FlatpakCase& c, std::ostream* os) { *os << c.name; }

class FlatpakSandbox : public Desktop, public ::testing::WithParamInterface<FlatpakCase> {
protected:
    void SetUp() override {
        Desktop::SetUp();
        needs({"bwrap"}, "bubblewrap");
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
    fs::create_directories(path("out"));
    fs::create_directories(path("portal"));
    Outcome r = script(kFlatpakRun, slowRun(), {c.route, c.dieWithParent ? "1" : "0"});
    ASSERT_EQ(r.status, 0) << readFile("bwrap.err") << readFile("portal.log");
    EXPECT_SAME_BYTES(readFile("bwrap.err"), "");
    // bwrap returns the application's own status, as soon as it has ended:
    // the launcher sees the application end, whatever follows.
    EXPECT_EQ(readFile("bwrap.status"), "7\n");
    std::vector<std::string> instances = linesOf(readFile("out/instances"));
    ASSERT_GE(instances.size(), 1u);
    EXPECT_EQ(linesOf(readFile("instances.at-return")), std::vector<std::string>{instances[0]})
        << "the launcher's bwrap returned after the new instance started";
    std::vector<std::string> old = fieldsOf(instances[0]);
    ASSERT_EQ(old.size(), 4u) << instances[0];
    EXPECT_EQ(old[0], "1");
    EXPECT_EQ(old[3], "-");
    if (std::string(c.route) == "relauncher") {
        EXPECT_SAME_BYTES(readFile("out/relaunch.log"), header({"/app/bin/relauncher", "/app/bin/app", old[1], "app"}));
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
    } else {
        EXPECT_EQ(next[3], "-");
        ASSERT_EQ(next.size(), 5u) << instances[1];
        EXPECT_EQ(next[4], "--replaces=" + old[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, FlatpakSandbox, ::testing::ValuesIn(kFlatpakCases),
                         [](const ::testing::TestParamInfo<FlatpakCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Terminals -------------------------------------------------------------

// The application, the command of a tmux pane: it records each instance
// (its file's version, pid, terminal, whom it replaces); the new version
// then reads a line from its standard input, and runs until the panes are
// listed. The old one installs the
// update by rename and restarts by $MODE: reexec, itself in place; pane,
// the guide's block tmux-relaunch, which starts the relauncher with the
// guide's relaunch-in-pane as PATH; alone, the relauncher with itself as
// PATH, as for any application.
constexpr const char* kTerminalApp = R"sh(#!/bin/sh
version=@VERSION@
echo "$version $$ $(tty) ${RELAUNCHED_FROM:--}" >> "$HERE/report"
if [ "$version" = 2 ]; then
  if IFS= read -r line; then echo "read $line"; else echo "no input"; fi >> "$HERE/report"
  until [ -e "$HERE/listed" ]; do sleep 0.01; done
  exit 0
fi
mv "$HERE/app.new" "$HERE/app" || exit 1
case $MODE in
reexec) RELAUNCHED_FROM=$$ exec "$HERE/app" ;;
pane) . "$HERE/tmux-relaunch.sh" ;;
alone) RELAUNCHED_FROM=$$ setsid "$RELAUNCHER" "$HERE/app" $$ app < /dev/null > "$HERE/relaunch.log" 2>&1 & ;;
esac
until [ -s "$HERE/relaunch.log" ]; do sleep 0.01; done
)sh";

// A tmux server of the test's own runs the application in a pane; once
// the new version runs, a line is typed into the pane, and the panes left
// are listed.
constexpr const char* kTmuxRun = R"sh(mode=$1
t() { tmux -S "$PWD/tmux.sock" "$@"; }
trap 'touch listed; t kill-server 2>/dev/null' EXIT
await() {
  i=0
  until "$@"; do i=$((i + 1)); [ $i -le 3000 ] || return 1; sleep 0.02; done
}
has() { grep -q "$1" report 2>/dev/null; }
t -f /dev/null new-session -d -s app -x 80 -y 24 -e "HERE=$PWD" -e "MODE=$mode" -e "RELAUNCHER=$RELAUNCHER" \
  "$PWD/app" || exit 3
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
    bool getsTerminal;  // and has the pane's terminal, reading what is typed
};

const TerminalCase kTerminalCases[] = {
    {"ReexecKeepsThePane", "reexec", true, true},
    {"RelaunchedIntoTheSamePane", "pane", false, true},
    {"RelaunchedAloneLosesTheTerminalAndThePane", "alone", false, false},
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
    ASSERT_EQ(old.size(), 4u) << report[0];
    EXPECT_EQ(old[0], "1");
    EXPECT_TRUE(old[2].starts_with("/dev/pts/")) << "the pane's command had no terminal: " << report[0];
    ASSERT_GE(next.size(), 2u) << report[1];
    EXPECT_EQ(next[0], "2");
    EXPECT_EQ(next[1] == old[1], c.samePid) << report[0] << " / " << report[1];
    EXPECT_EQ(next.back(), old[1]) << "whom the new version replaces: " << report[1];
    if (!c.samePid) {
        std::string target = path(std::string(c.mode) == "pane" ? "relaunch-in-pane" : "app");
        EXPECT_SAME_BYTES(readFile("relaunch.log"), header({relauncherPath(), target, old[1], "app"}));
    }
    if (c.getsTerminal) {
        ASSERT_EQ(next.size(), 4u) << report[1];
        // A respawned pane may have a terminal other than the old one.
        if (c.samePid) EXPECT_EQ(next[2], old[2]) << "not on the old terminal";
        EXPECT_EQ(report[2], "read hello");
        EXPECT_EQ(readFile("panes"), next[1] + " 0 " + next[2] + "\n") << "the pane does not run the new version";
    } else {
        // Its standard input is the relauncher's, /dev/null: no terminal,
        // and the pane closed with the old process.
        EXPECT_EQ(report[1], "2 " + next[1] + " not a tty " + old[1]);
        EXPECT_EQ(report[2], "no input");
        EXPECT_EQ(readFile("panes"), "") << "a pane is left";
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
