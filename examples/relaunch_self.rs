// SPDX-License-Identifier: MIT
// An application that updates itself and relaunches through the relauncher,
// in Rust with the standard library alone (Rust 1.63 and later):
//
//   rustc --edition 2021 -O relaunch_self.rs
//
// Put it in a directory of its own with the relauncher beside it and the new
// version, already downloaded, beside it as NAME.update (the build makes
// version 2 with RELAUNCH_SELF_VERSION=2 in rustc's environment):
//
//   dir/relaunch_self_rs  dir/relaunch_self_rs.update  dir/relauncher
//
// Version 1 puts the update in place of its own file by rename, starts the
// relauncher and exits; the relauncher starts the new file as {NAME}, which
// reports itself, dated, in dir/relaunch.log after the relauncher's lines.

use std::env;
use std::fs::{self, OpenOptions};
use std::io::{self, Write};
use std::os::raw::c_int;
use std::os::unix::process::CommandExt;
use std::path::{Path, PathBuf};
use std::process::{self, Command, Stdio};
use std::time::{SystemTime, UNIX_EPOCH};

// Set when compiling, as the build does for version 2.
const VERSION: &str = match option_env!("RELAUNCH_SELF_VERSION") {
    Some(version) => version,
    None => "1",
};

// The C library's calls the detached start needs; without the libc crate,
// declared here.
mod sys {
    use std::os::raw::c_int;

    // Large enough and aligned for every C library's sigset_t (glibc's is
    // 128 bytes, macOS's 4).
    #[repr(C, align(8))]
    pub struct SigSet([u8; 128]);
    impl SigSet {
        pub const fn new() -> SigSet {
            SigSet([0; 128])
        }
    }

    pub const SIG_DFL: usize = 0;
    pub const SIG_ERR: usize = !0;
    pub const SIGKILL: c_int = 9;
    pub const SIGSTOP: c_int = if cfg!(target_os = "linux") { 19 } else { 17 };
    pub const SIG_SETMASK: c_int = if cfg!(target_os = "linux") { 2 } else { 3 };
    // One past the highest signal number.
    pub const NSIG: c_int = if cfg!(target_os = "linux") { 65 } else { 32 };
    pub const EINVAL: i32 = 22;
    pub const F_GETFD: c_int = 1;
    pub const F_SETFD: c_int = 2;
    pub const FD_CLOEXEC: c_int = 1;
    pub const SC_OPEN_MAX: c_int = if cfg!(target_os = "linux") { 4 } else { 5 };
    #[cfg(target_os = "linux")]
    pub const CLOSE_RANGE_CLOEXEC: u32 = 4;

    extern "C" {
        pub fn setsid() -> c_int;
        pub fn sigemptyset(set: *mut SigSet) -> c_int;
        pub fn sigprocmask(how: c_int, set: *const SigSet, old: *mut SigSet) -> c_int;
        pub fn signal(sig: c_int, handler: usize) -> usize;
        pub fn fcntl(fd: c_int, cmd: c_int, ...) -> c_int;
        pub fn sysconf(name: c_int) -> std::os::raw::c_long;
    }
    #[cfg(target_os = "linux")]
    extern "C" {
        // glibc 2.34, Linux 5.11.
        pub fn close_range(first: u32, last: u32, flags: c_int) -> c_int;
    }
}

// The time now in UTC, as 2026-12-21T08:21:19Z; the standard library has no
// calendar, so the days are turned into a date here.
fn stamp() -> String {
    let secs = SystemTime::now().duration_since(UNIX_EPOCH).map_or(0, |d| d.as_secs());
    let (days, time) = ((secs / 86400) as i64, secs % 86400);
    // Howard Hinnant's days-to-civil, with years that begin in March.
    let z = days + 719468;
    let era = z.div_euclid(146097);
    let doe = z.rem_euclid(146097);
    let yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    let doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    let mp = (5 * doy + 2) / 153;
    let day = doy - (153 * mp + 2) / 5 + 1;
    let month = if mp < 10 { mp + 3 } else { mp - 9 };
    let year = yoe + era * 400 + if month <= 2 { 1 } else { 0 };
    format!("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, time / 3600, time / 60 % 60, time % 60)
}

fn report() {
    let mut line = format!("{} version {}, pid {}, argv", stamp(), VERSION, process::id());
    for arg in env::args_os() {
        line += &format!(" [{}]", arg.to_string_lossy());
    }
    if let Some(from) = env::var_os("RELAUNCHED_FROM") {
        line += &format!(", relaunched from pid {}", from.to_string_lossy());
    }
    println!("{}", line);
}

// In the child, between fork and exec, so only calls that are safe there:
// its own session, so that the end of ours cannot take it along; no signal
// blocked (the standard library clears the mask itself today, without
// promising to); no signal ignored; and no descriptor but the three streams
// reaching the relauncher. Descriptors are marked close-on-exec rather than
// closed, so that the standard library's own pipe still reports a failed exec.
fn detach() -> io::Result<()> {
    unsafe {
        if sys::setsid() < 0 {
            return Err(io::Error::last_os_error());
        }
        let mut none = sys::SigSet::new();
        if sys::sigemptyset(&mut none) != 0 || sys::sigprocmask(sys::SIG_SETMASK, &none, std::ptr::null_mut()) != 0 {
            return Err(io::Error::last_os_error());
        }
        for sig in 1..sys::NSIG {
            if sig == sys::SIGKILL || sig == sys::SIGSTOP {
                continue;
            }
            // The C library refuses the numbers it reserves for itself (EINVAL);
            // exec resets those, which it catches, by itself.
            if sys::signal(sig, sys::SIG_DFL) == sys::SIG_ERR && io::Error::last_os_error().raw_os_error() != Some(sys::EINVAL) {
                return Err(io::Error::last_os_error());
            }
        }
        #[cfg(target_os = "linux")]
        if sys::close_range(3, !0, sys::CLOSE_RANGE_CLOEXEC as c_int) == 0 {
            return Ok(());
        }
        // Without close_range (macOS, or an older kernel), each in turn.
        let limit = sys::sysconf(sys::SC_OPEN_MAX);
        if limit < 0 {
            return Err(io::Error::last_os_error());
        }
        for fd in 3..limit as c_int {
            let flags = sys::fcntl(fd, sys::F_GETFD);
            if flags >= 0 && flags & sys::FD_CLOEXEC == 0 && sys::fcntl(fd, sys::F_SETFD, flags | sys::FD_CLOEXEC) < 0 {
                return Err(io::Error::last_os_error());
            }
        }
    }
    Ok(())
}

// Starts the relauncher detached, to replace this process with `exe`
// started as {new_argv0}; its output goes to `log`, after a dated line of
// ours: what follows it tells whether the relauncher finished, is still
// waiting, or died before its start. On success, save your state and exit.
fn start_relauncher(relauncher: &Path, exe: &Path, new_argv0: &str, log: &Path) -> io::Result<()> {
    // Appended, after the records of earlier relaunches.
    let mut out = OpenOptions::new().create(true).append(true).open(log)?;
    writeln!(out, "{} pid {} starts the relauncher", stamp(), process::id())?;
    let err = out.try_clone()?;
    let mut command = Command::new(relauncher);
    command
        .arg(exe)
        .arg(process::id().to_string())
        .arg(new_argv0)
        // Anything besides {new_argv0} reaches the new instance through the
        // environment, which the relauncher passes on.
        .env("RELAUNCHED_FROM", process::id().to_string())
        .stdin(Stdio::null())
        .stdout(out)
        .stderr(err);
    unsafe {
        command.pre_exec(detach);
    }
    // Not waited for: the relauncher outlives this process.
    command.spawn().map(drop)
}

fn run() -> Result<(), String> {
    // First, while it still names this program's file: once the update has
    // replaced it, the system names the replaced file "PATH (deleted)".
    let exe: PathBuf = env::current_exe()
        .and_then(fs::canonicalize)
        .map_err(|e| format!("cannot find my own executable: {}", e))?;
    report();
    let dir = exe.parent().ok_or("my executable has no directory")?.to_path_buf();
    let name = exe.file_name().ok_or("my executable has no name")?.to_string_lossy().into_owned();

    // Downloaded beside this file, on the same file system, so that the
    // rename below replaces it at once.
    let mut update = exe.clone().into_os_string();
    update.push(".update");
    let update = PathBuf::from(update);
    if !update.exists() {
        return Ok(()); // up to date: a real application runs on here
    }
    let relauncher = dir.join("relauncher");
    fs::metadata(&relauncher).map_err(|e| format!("cannot run {}: {}", relauncher.display(), e))?;
    fs::rename(&update, &exe).map_err(|e| format!("cannot install {}: {}", update.display(), e))?;
    start_relauncher(&relauncher, &exe, &name, &dir.join("relaunch.log"))
        .map_err(|e| format!("cannot start {}: {}", relauncher.display(), e))?;
    println!("installed the update, relaunching");
    // Save state here; the relauncher waits until this process has gone.
    Ok(())
}

fn main() {
    if let Err(message) = run() {
        eprintln!("{}", message);
        process::exit(1);
    }
}
