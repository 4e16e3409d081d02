// SPDX-License-Identifier: MIT
// The guide's recipes for where an application runs, followed by a stand-in
// application: an AppImage whose mount goes away when the application ends,
// and a systemd unit whose control group is emptied when its main process
// ends.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "guide.hpp"
#include "host_tools.hpp"
#include "sandbox.hpp"

namespace {

namespace fs = std::filesystem;

// Stands in for an AppImage's runtime: mounts the payload (squashfs, with
// squashfuse) at a new mount point, and runs its AppRun in this very
// process with APPIMAGE and APPDIR set. When AppRun has ended (the
// descriptor it holds, 4, is closed), the mount is detached and its server
// killed, as the runtime's own ends with the application.
constexpr const char* kRuntime = R"sh(#!/bin/sh
here=$(dirname "$0")
mnt=$(mktemp -d "$here/mount.XXXXXX") || exit 71
squashfuse -f "$here/payload.squashfs" "$mnt" &
server=$!
until mountpoint -q "$mnt"; do kill -0 $server 2>/dev/null || exit 71; sleep 0.01; done
mkfifo "$mnt.alive" || exit 71
(
  read -r _ < "$mnt.alive"
  python3 "$here/page_out.py" "$mnt" >> "$here/paged_out"
  kill -KILL $server
  umount -l "$mnt"
) < /dev/null > /dev/null 2>> "$here/teardown.err" &
exec 4> "$mnt.alive"
APPIMAGE=$0 APPDIR=$mnt exec "$mnt/AppRun"
)sh";

// Memory pressure, made certain: every page that a running process has
// mapped from a file under the mount point is paged out (process_madvise,
// Linux 5.10), so that the process has to read it again from the mount.
constexpr const char* kPageOut = R"py(import ctypes, os, sys
mount = sys.argv[1] + "/"
libc = ctypes.CDLL(None, use_errno=True)
class IoVec(ctypes.Structure):
    _fields_ = [("base", ctypes.c_void_p), ("len", ctypes.c_size_t)]
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        with open(f"/proc/{pid}/maps") as maps:
            ranges = [l.split()[0] for l in maps if l.split()[-1].startswith(mount)]
    except OSError:
        continue
    if not ranges:
        continue
    iov = (IoVec * len(ranges))()
    for i, r in enumerate(ranges):
        start, end = (int(x, 16) for x in r.split("-"))
        iov[i].base, iov[i].len = start, end - start
    pidfd = libc.syscall(434, int(pid), 0)  # pidfd_open
    if pidfd < 0 or libc.syscall(440, pidfd, iov, len(ranges), 21, 0) < 0:  # process_madvise, MADV_PAGEOUT
        sys.exit(f"cannot page out {pid}: {os.strerror(ctypes.get_errno())}")
    print(pid)
)py";

// The application in the payload. Started anew (RELAUNCHED_FROM set), it
// reports and removes the copy of the relauncher; otherwise it starts the
// relauncher, from the mount or, with COPY=1, from the copy that the
// guide's block (copy.sh) makes in $XDG_RUNTIME_DIR, to start $APPIMAGE as
// {app}, and exits.
constexpr const char* kAppRun = R"sh(#!/bin/sh
if [ -n "$RELAUNCHED_FROM" ]; then
  rm -f "$XDG_RUNTIME_DIR"/relauncher.*
  echo "relaunched from pid $RELAUNCHED_FROM" > "$REPORT_DIR/new"
  exit 0
fi
relauncher=$APPDIR/usr/bin/relauncher
if [ "$COPY" = 1 ]; then
  . "$APPDIR/copy.sh"
  [ -x "$copy" ] || exit 1
  relauncher=$copy
fi
echo "$relauncher" > "$REPORT_DIR/relauncher"
RELAUNCHED_FROM=$$ setsid "$relauncher" "$APPIMAGE" $$ app < /dev/null > "$REPORT_DIR/relaunch.log" 2>&1 4>&- &
echo $! > "$REPORT_DIR/relauncher.pid"
# Until it runs, as a spawn that has returned would have it.
until [ -s "$REPORT_DIR/relaunch.log" ]; do sleep 0.01; done
exit 0
)sh";

struct AppImageCase {
    const char* name;
    bool copy;        // the relauncher runs from a copy outside the mount
    bool relaunched;  // the new instance starts
};

const AppImageCase kAppImageCases[] = {
    {"FromInsideTheMountDiesWithIt", false, false},
    {"CopiedOutOfTheMountRelaunches", true, true},
};

void PrintTo(const AppImageCase& c, std::ostream* os) { *os << c.name; }

class AppImage : public Sandbox, public ::testing::WithParamInterface<AppImageCase> {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        for (const char* tool : {"squashfuse", "mksquashfs", "mountpoint"}) {
            if (!have(tool)) GTEST_SKIP() << tool << " is not installed (Debian packages squashfuse, squashfs-tools)";
        }
        if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse here";
    }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(path(name), std::ios::binary) << text;
        fs::permissions(path(name), fs::perms::owner_all);
    }
};

TEST_P(AppImage, Relauncher) {
    const AppImageCase& c = GetParam();
    fs::create_directories(path("payload/usr/bin"));
    fs::copy_file(shippedRelauncher(), path("payload/usr/bin/relauncher"));
    write("payload/AppRun", kAppRun);
    std::string copy = recipe("appimage-copy");
    ASSERT_NE(copy, "") << "no recipe appimage-copy in the guide";
    write("payload/copy.sh", copy);
    write("app.AppImage", kRuntime);
    write("page_out.py", kPageOut);
    fs::create_directory(path("runtime"));
    fs::permissions(path("runtime"), fs::perms::owner_all);
    fs::create_directory(path("out"));

    Options options;
    options.extraEnv = {"XDG_RUNTIME_DIR=" + path("runtime"), "REPORT_DIR=" + path("out"),
                        std::string("COPY=") + (c.copy ? "1" : "0")};
    Outcome r = script(
        R"sh(mksquashfs payload payload.squashfs -quiet -noappend -all-root > mksquashfs.out 2>&1 || exit 3
"$PWD/app.AppImage" 2> runtime.err &
echo $! > old.pid
wait $!
echo $? > old.status
)sh",
        options);
    ASSERT_EQ(r.status, 0) << readFile("mksquashfs.out");
    if (readFile("old.status") == "71\n")
        GTEST_SKIP() << "cannot mount with squashfuse here: " << readFile("runtime.err");
    EXPECT_EQ(readFile("old.status"), "0\n") << readFile("runtime.err");
    std::string oldPid = readLine("old.pid");
    std::string relauncher = readLine("out/relauncher");
    std::string log = readFile("out/relaunch.log");
    std::string started = header({relauncher, path("app.AppImage"), oldPid, "app"});

    EXPECT_SAME_BYTES(readFile("teardown.err"), "") << readFile("teardown.err");
    if (c.relaunched) {
        // Nothing of the payload was running when the mount went.
        EXPECT_SAME_BYTES(readFile("paged_out"), "");
        EXPECT_SAME_BYTES(log, started);
        EXPECT_SAME_BYTES(readFile("out/new"), "relaunched from pid " + oldPid + "\n");
        EXPECT_TRUE(fs::is_empty(path("runtime"))) << "the new instance did not remove the copy";
    } else {
        // It ran from the mount, wrote its command line, and died with the
        // mount (SIGBUS) at its next page: no failure message, no start.
        EXPECT_TRUE(relauncher.starts_with(path("mount."))) << relauncher;
        EXPECT_SAME_BYTES(readFile("paged_out"), readFile("out/relauncher.pid"));
        EXPECT_SAME_BYTES(log, started);
        EXPECT_FALSE(exists("out/new")) << readFile("out/new");
    }
}

INSTANTIATE_TEST_SUITE_P(Host, AppImage, ::testing::ValuesIn(kAppImageCases),
                         [](const ::testing::TestParamInfo<AppImageCase>& info) {
                             return std::string(info.param.name);
                         });

// The unit's main process starts the relauncher, replacing an id that names
// nothing (so it signals nothing), with the probe as PATH, and ends as soon
// as the relauncher runs. SCOPE=1 starts it in a scope of its own
// (systemd-run --user --scope), otherwise it stays in the unit's control
// group. Either way it runs inside a private pid namespace under nsinit, in
// a session of its own: systemd-run --scope must itself run where the
// manager sees its id, so the namespace begins inside the scope.
constexpr const char* kUnitMain = R"sh(#!/bin/sh
scope=$1 dir=$2 nsinit=$3 relauncher=$4 probe=$5 nopid=$6
set -- unshare --pid --fork --mount-proc --kill-child "$nsinit" -- "$relauncher" "$probe" "$nopid" new-app
[ "$(id -u)" -eq 0 ] || set -- unshare --user --map-root-user "$@"
[ "$scope" = 1 ] && set -- systemd-run --user --scope --quiet --collect "$@"
export PROBE_REPORT="$dir/report"
setsid "$@" < /dev/null > "$dir/relaunch.log" 2>&1 &
echo $! > "$dir/holder.pid"
until [ -s "$dir/relaunch.log" ]; do sleep 0.01; done
)sh";

struct UnitCase {
    const char* name;
    bool scope;       // the recipe: a scope of its own
    bool relaunched;  // the probe starts
};

const UnitCase kUnitCases[] = {
    {"InTheUnitsControlGroupEndsWithTheUnit", false, false},
    {"InAScopeOfItsOwnRelaunches", true, true},
};

void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.name; }

class SystemdUnit : public Sandbox, public ::testing::WithParamInterface<UnitCase> {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        if (!have("systemd-run") || std::system("systemctl --user show-environment >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "no systemd user manager reachable here (systemctl --user fails)";
        }
    }
};

TEST_P(SystemdUnit, Relauncher) {
    const UnitCase& c = GetParam();
    { std::ofstream(path("main.sh")) << kUnitMain; }
    // A transient service with systemd's default KillMode=control-group: it
    // has stopped, its control group emptied, when systemd-run returns.
    HostRun unit = runOnHost({"systemd-run", "--user", "--quiet", "--wait", "--collect", "-p", "KillMode=control-group",
                              "/bin/sh", path("main.sh"), c.scope ? "1" : "0", dir(), NSINIT_PATH, relauncherPath(),
                              probePath(), kNoSuchPid});
    ASSERT_EQ(unit.status, 0) << unit.output;
    std::string started = header(probeCommand(kNoSuchPid, "new-app"));
    // What main.sh started: unshare, or systemd-run become unshare; the
    // namespace's init and the relauncher end with it.
    std::string holderPid = readLine("holder.pid");
    ASSERT_FALSE(holderPid.empty()) << "main.sh did not start the relauncher";
    pid_t holder = std::stoi(holderPid);
    if (c.relaunched) {
        // A generous bound, for a start due after about 2 seconds.
        for (int i = 0; i < 600 && !probeReport().present; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(probeReport().present) << readFile("relaunch.log");
        EXPECT_EQ(valuesOf(probeReport(), "argv"), std::vector<std::string>{"new-app"});
        EXPECT_SAME_BYTES(readFile("relaunch.log"), started);
    } else {
        // Every process of the unit has ended, the relauncher's too, before its start.
        EXPECT_NE(kill(holder, 0), 0) << "the relauncher's namespace outlived the unit";
        EXPECT_SAME_BYTES(readFile("relaunch.log"), started);
        EXPECT_FALSE(probeReport().present);
    }
}

INSTANTIATE_TEST_SUITE_P(Host, SystemdUnit, ::testing::ValuesIn(kUnitCases),
                         [](const ::testing::TestParamInfo<UnitCase>& info) { return std::string(info.param.name); });

}  // namespace
