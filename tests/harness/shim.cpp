// SPDX-License-Identifier: MIT
// Test-only preload library. In a process named "relauncher" it appends one
// line per event to $SHIM_LOG, in the order they happen:
//   pause SECONDS.NANOSECONDS   a nanosleep request, or a clock_nanosleep to
//                               a new deadline on the monotonic clock (what
//                               is left of it, to the millisecond); resuming
//                               towards the same deadline is no new pause
//   poll                        an open of /proc as a directory
//   pin PID                     pidfd_open
//   signal PID SIGNO            kill, or pidfd_send_signal through a pin; not
//                               kill's null signal, which sends nothing
//   start PATH                  posix_spawn
//   await end: OUTCOME          a wait on the pinned pidfd for the process's end
//   await reap: OUTCOME         a wait on it for the hang-up of its reap; OUTCOME
//                               is ended, reaped, timed out or failed. A run of
//                               waits that time out is one line, none when the
//                               reap ends it; a null signal through the pin
//                               refused with ESRCH is the reap seen
//   watch                       a pause between two polls spent waiting on the
//                               pin, after its pause line (the length of its
//                               first wait); the reap if seen ends it
//   woken REMAINING             a pause interrupted by $SHIM_INTERRUPT_PAUSES
// $SHIM_PAUSE_NS makes each pause last that many nanoseconds instead; the
// monotonic clock the relauncher reads is moved on by the rest, so that a
// pause to a deadline sees it passed.
// $SHIM_FIRST_PAUSE_NS does the same for the first pause alone, before
// $SHIM_PAUSE_NS takes the others.
// $SHIM_INTERRUPT_PAUSES=1 interrupts (EINTR) every pause longer than half a
// second halfway.
// $SHIM_TIMER_US=N interrupts the relauncher every N microseconds, for its
// whole run: a SIGALRM handler installed without SA_RESTART and an interval
// timer, as a host application's library might leave them.
// $SHIM_FAIL_POLL=N makes the Nth poll fail with EACCES.
// $SHIM_NO_REAP_REPORT=1 makes the pidfd behave as on kernels that report
// no hang-up once the process is reaped: a wait for it lasts its whole
// time.
// $SHIM_STATFS_ERRNO=N makes fstatfs fail with N.
// $SHIM_STATUS_OPEN_ERRNO=N makes the open of /proc/self/status fail with N.
// $SHIM_STATUS_READ_BYTES=N makes each read of /proc/self/status return at
// most N bytes.
// $SHIM_PIDFD_POLL_ERRNO=N makes poll(2) fail with N.
// $SHIM_INTERRUPT_WAITS=1 makes every poll(2) on the pin, with or without a
// time, fail with EINTR after a millisecond at most, unrecorded.
// $SHIM_WRITE_FAULTS=PATTERN disturbs the writes (write and writev) to
// standard output, one letter a call, cyclically: s writes at most 3 bytes,
// i fails with EINTR, a fails with EAGAIN, n fails with ENOSPC, w writes
// normally. A pattern without s or w never lets a write through.
// $SHIM_SPAWN_ERRNO=N makes posix_spawn fail with N.
// $SHIM_PIN_ERRNO=N makes pidfd_open fail with N (after recording the pin).
// $SHIM_SIGNAL_ERRNO=N makes pidfd_send_signal fail with N (after recording
// the signal), sending nothing; the null signal is left alone.
// $SHIM_FAIL_ALLOCATIONS=kill makes every allocation (malloc, calloc,
// realloc) fail with ENOMEM from the first signal on; =BYTES makes those of
// at least that many bytes fail from the start. An executable with an
// allocator of its own (a sanitizer's) does not call these.
// The program itself has no such knobs; everything happens here.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

bool active() {
    static const bool on = std::getenv("SHIM_LOG") != nullptr &&
                           std::strcmp(program_invocation_short_name, "relauncher") == 0;
    return on;
}

void append(const char* line, int n) {
    // Raw system calls: open and write may be interposed themselves.
    long fd = syscall(SYS_openat, AT_FDCWD, std::getenv("SHIM_LOG"), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    syscall(SYS_write, fd, line, n);
    syscall(SYS_close, fd);
}

constexpr char kNotReaped[] = "await reap: timed out";
constexpr char kReaped[] = "await reap: reaped";
// A run of short waits for the reap that saw nothing, not yet written: one
// line for the run, none if the reap ends it.
bool notReapedPending = false;

void record(const char* format, ...) {
    char line[4200];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;
    if (std::strcmp(line, kNotReaped) == 0) {
        notReapedPending = true;
        return;
    }
    if (notReapedPending && std::strcmp(line, kReaped) != 0) append("await reap: timed out\n", sizeof kNotReaped);
    notReapedPending = false;
    line[n++] = '\n';
    append(line, n);
}

__attribute__((destructor)) void flushPending() {
    if (notReapedPending) append("await reap: timed out\n", sizeof kNotReaped);
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int polls = 0;

// How far the relauncher's monotonic clock is ahead of the real one: the
// part of each shortened pause it did not sleep.
long long clockAheadNs = 0;

long long nanosecondsOf(const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

long long monotonicNow() {
    timespec now{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
    return nanosecondsOf(now) + clockAheadNs;
}

// The deadline of the last clock_nanosleep, to tell a new pause from a resumed one.
long long lastDeadlineNs = -1;

void onTimer(int) {}

// Installed once libc is set up, in the relauncher only.
__attribute__((constructor)) void startTimer() {
    const char* every = active() ? std::getenv("SHIM_TIMER_US") : nullptr;
    if (every == nullptr) return;
    struct sigaction action {};
    action.sa_handler = onTimer;  // no SA_RESTART: every blocking call is interrupted
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    long us = std::atol(every);
    itimerval timer{{us / 1000000, us % 1000000}, {us / 1000000, us % 1000000}};
    setitimer(ITIMER_REAL, &timer, nullptr);
}
pid_t pinnedPid = 0;
int pinnedFd = -1;

// From which size on allocations fail; 0: none fail.
std::size_t failingAllocations = 0;
bool failingAllocationsFromTheKill = false;

// Read once libc is set up: allocations come before that.
__attribute__((constructor)) void readAllocationFaults() {
    const char* knob = active() ? std::getenv("SHIM_FAIL_ALLOCATIONS") : nullptr;
    if (knob == nullptr) return;
    if (std::strcmp(knob, "kill") == 0) failingAllocationsFromTheKill = true;
    else failingAllocations = std::strtoul(knob, nullptr, 10);
}

void signalSent() {
    if (failingAllocationsFromTheKill) failingAllocations = 1;
}

bool refused(std::size_t size) {
    if (failingAllocations == 0 || size < failingAllocations) return false;
    errno = ENOMEM;
    return true;
}

// Counts a poll; true, with errno set, when this one must fail.
bool failingPoll(const char* path, int flags) {
    if (!active() || (flags & O_DIRECTORY) == 0 || std::strcmp(path, "/proc") != 0) return false;
    record("poll");
    ++polls;
    const char* failAt = std::getenv("SHIM_FAIL_POLL");
    if (failAt == nullptr || std::atoi(failAt) != polls) return false;
    errno = EACCES;
    return true;
}

// The knob's errno, or 0 when the relauncher is not to fail there.
int knobErrno(const char* name) {
    const char* code = active() ? std::getenv(name) : nullptr;
    return code == nullptr ? 0 : std::atoi(code);
}

// The descriptor of the status file while it is open, for the short reads.
int statusFd = -1;

// Whether this open must fail, with errno set, before it is made.
bool failingOpen(const char* path, int flags) {
    if (failingPoll(path, flags)) return true;
    int code = std::strcmp(path, "/proc/self/status") == 0 ? knobErrno("SHIM_STATUS_OPEN_ERRNO") : 0;
    if (code == 0) return false;
    errno = code;
    return true;
}

int opened(const char* path, int fd) {
    if (std::strcmp(path, "/proc/self/status") == 0) statusFd = fd;
    else if (fd == statusFd) statusFd = -1;
    return fd;
}

int openPath(const char* name, const char* path, int flags, mode_t mode) {
    if (failingOpen(path, flags)) return -1;
    return opened(path, real<int (*)(const char*, int, ...)>(name)(path, flags, mode));
}

int openAt(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
    if (failingOpen(path, flags)) return -1;
    return opened(path, real<int (*)(int, const char*, int, ...)>(name)(dirfd, path, flags, mode));
}

// How many bytes a read of fd may return.
size_t readSize(int fd, size_t size) {
    const char* most = active() && fd == statusFd ? std::getenv("SHIM_STATUS_READ_BYTES") : nullptr;
    if (most == nullptr) return size;
    size_t limit = std::strtoul(most, nullptr, 10);
    return size < limit ? size : limit;
}

mode_t modeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int nanosleep(const timespec* request, timespec* remaining) {
    auto realSleep = real<int (*)(const timespec*, timespec*)>("nanosleep");
    if (!active()) return realSleep(request, remaining);
    record("pause %ld.%09ld", static_cast<long>(request->tv_sec), request->tv_nsec);
    long long requested = request->tv_sec * 1000000000LL + request->tv_nsec;
    if (std::getenv("SHIM_INTERRUPT_PAUSES") != nullptr && requested > 500000000LL) {
        long long left = requested / 2;
        if (remaining != nullptr)
            *remaining = {static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
        record("woken %lld.%09lld", left / 1000000000LL, left % 1000000000LL);
        errno = EINTR;
        return -1;
    }
    const char* shortened = std::getenv("SHIM_PAUSE_NS");
    if (shortened == nullptr) return realSleep(request, remaining);
    long ns = std::atol(shortened);
    timespec brief{ns / 1000000000L, ns % 1000000000L};
    while (realSleep(&brief, &brief) != 0 && errno == EINTR) {}
    return 0;
}

int clock_gettime(clockid_t clock, timespec* now) {
    int rc = static_cast<int>(syscall(SYS_clock_gettime, clock, now));
    if (rc == 0 && active() && clock == CLOCK_MONOTONIC && clockAheadNs != 0) {
        long long ns = nanosecondsOf(*now) + clockAheadNs;
        *now = {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    }
    return rc;
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining) {
    auto realSleep = real<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
    if (!active() || clock != CLOCK_MONOTONIC || (flags & TIMER_ABSTIME) == 0)
        return realSleep(clock, flags, request, remaining);
    const long long deadline = nanosecondsOf(*request);
    const bool resumed = deadline == lastDeadlineNs;
    lastDeadlineNs = deadline;
    long long left = deadline - monotonicNow();
    if (left < 0) left = 0;
    long long shown = (left + 500000) / 1000000 * 1000000;  // to the millisecond
    if (!resumed) record("pause %lld.%09lld", shown / 1000000000LL, shown % 1000000000LL);
    const char* shortened = std::getenv("SHIM_PAUSE_NS");
    static bool first = true;
    if (first && std::getenv("SHIM_FIRST_PAUSE_NS") != nullptr) shortened = std::getenv("SHIM_FIRST_PAUSE_NS");
    first = false;
    if (!resumed && std::getenv("SHIM_INTERRUPT_PAUSES") != nullptr && left > 500000000LL) {
        long long rest = shown / 2;
        if (shortened != nullptr) clockAheadNs += left - rest;
        record("woken %lld.%09lld", rest / 1000000000LL, rest % 1000000000LL);
        return EINTR;
    }
    if (shortened == nullptr) {
        timespec at{static_cast<time_t>((deadline - clockAheadNs) / 1000000000LL),
                    static_cast<long>((deadline - clockAheadNs) % 1000000000LL)};
        return realSleep(clock, flags, &at, remaining);
    }
    long ns = std::atol(shortened);
    timespec brief{ns / 1000000000L, ns % 1000000000L};
    while (realSleep(CLOCK_MONOTONIC, 0, &brief, &brief) == EINTR) {}
    if (monotonicNow() < deadline) clockAheadNs += deadline - monotonicNow();
    return 0;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeOf(flags, args);
    va_end(args);
    return openPath("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeOf(flags, args);
    va_end(args);
    return openPath("open64", path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeOf(flags, args);
    va_end(args);
    return openAt("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeOf(flags, args);
    va_end(args);
    return openAt("openat64", dirfd, path, flags, mode);
}

ssize_t read(int fd, void* data, size_t size) {
    return real<ssize_t (*)(int, void*, size_t)>("read")(fd, data, readSize(fd, size));
}

ssize_t __read_chk(int fd, void* data, size_t size, size_t room) {
    return real<ssize_t (*)(int, void*, size_t, size_t)>("__read_chk")(fd, data, readSize(fd, size), room);
}

int fstatfs(int fd, struct statfs* buffer) {
    if (int code = knobErrno("SHIM_STATFS_ERRNO"); code != 0) {
        errno = code;
        return -1;
    }
    return real<int (*)(int, struct statfs*)>("fstatfs")(fd, buffer);
}

int fstatfs64(int fd, struct statfs64* buffer) {
    if (int code = knobErrno("SHIM_STATFS_ERRNO"); code != 0) {
        errno = code;
        return -1;
    }
    return real<int (*)(int, struct statfs64*)>("fstatfs64")(fd, buffer);
}

int pidfd_open(pid_t pid, unsigned int flags) {
    if (active()) {
        record("pin %d", pid);
        pinnedPid = pid;
        if (const char* code = std::getenv("SHIM_PIN_ERRNO")) {
            errno = std::atoi(code);
            return -1;
        }
    }
    int fd = real<int (*)(pid_t, unsigned int)>("pidfd_open")(pid, flags);
    if (active()) pinnedFd = fd;
    return fd;
}

namespace {

int watchedAfterPoll = 0;     // the poll after which the current watch began
long long watchBudgetNs = 0;  // what is left of its shortened length

// A wait on the pin in a pause between two polls: the first one of each
// pause is recorded as the pause, the hang-up of the reap if one ends it;
// with $SHIM_PAUSE_NS the whole pause takes that long at most, the clock
// moved on by the rest of each wait.
int watchWait(pollfd* fds, int timeout, bool forEnd) {
    const char* shortened = std::getenv("SHIM_PAUSE_NS");
    if (watchedAfterPoll != polls) {
        watchedAfterPoll = polls;
        watchBudgetNs = shortened == nullptr ? -1 : std::atol(shortened);
        // The first wait of a pause runs to its deadline: its length.
        record("pause %d.%03d000000", timeout / 1000, timeout % 1000);
        record("watch");
    }
    long long askedNs = timeout * 1000000LL;
    long long realNs = watchBudgetNs < 0 || askedNs < watchBudgetNs ? askedNs : watchBudgetNs;
    const long long before = monotonicNow() - clockAheadNs;
    int realMs = static_cast<int>((realNs + 999999) / 1000000);
    auto realPoll = real<int (*)(pollfd*, nfds_t, int)>("poll");
    int rc = 0;
    if (std::getenv("SHIM_NO_REAP_REPORT") != nullptr && !forEnd) {
        fds[0].revents = 0;
        timespec whole{static_cast<time_t>(realNs / 1000000000LL), static_cast<long>(realNs % 1000000000LL)};
        auto realSleep = real<int (*)(const timespec*, timespec*)>("nanosleep");
        while (realSleep(&whole, &whole) != 0 && errno == EINTR) {}
    } else {
        rc = realPoll(fds, 1, realMs);
        if (std::getenv("SHIM_NO_REAP_REPORT") != nullptr && rc > 0) fds[0].revents &= ~POLLHUP;
    }
    int saved = errno;
    if (watchBudgetNs >= 0) {
        long long spent = monotonicNow() - clockAheadNs - before;
        watchBudgetNs = spent < watchBudgetNs ? watchBudgetNs - spent : 0;
        if (rc == 0) clockAheadNs += askedNs - realNs;
    }
    if (rc > 0 && !forEnd) record(kReaped);
    errno = saved;
    return rc;
}

}  // namespace

// poll(2): only waits on the pin are recorded, not the check with no time (a timeout of 0).
int poll(pollfd* fds, nfds_t count, int timeout) {
    auto realPoll = real<int (*)(pollfd*, nfds_t, int)>("poll");
    if (active() && count == 1 && fds[0].fd >= 0 && fds[0].fd == pinnedFd &&
        std::getenv("SHIM_INTERRUPT_WAITS") != nullptr) {
        timespec moment{0, timeout != 0 ? 1000000L : 0L};
        auto realSleep = real<int (*)(const timespec*, timespec*)>("nanosleep");
        while (realSleep(&moment, &moment) != 0 && errno == EINTR) {}
        errno = EINTR;
        return -1;
    }
    const int failure = knobErrno("SHIM_PIDFD_POLL_ERRNO");
    if (!active() || count != 1 || fds[0].fd < 0 || fds[0].fd != pinnedFd || timeout == 0) {
        if (failure == 0) return realPoll(fds, count, timeout);
        errno = failure;
        return -1;
    }
    const bool forEnd = (fds[0].events & POLLIN) != 0;
    if (polls > 0 && failure == 0) return watchWait(fds, timeout, forEnd);
    int rc = 0;
    if (failure != 0) {
        errno = failure;
        rc = -1;
    } else if (std::getenv("SHIM_NO_REAP_REPORT") != nullptr && !forEnd) {
        fds[0].revents = 0;
        timespec whole{timeout / 1000, timeout % 1000 * 1000000L};
        auto realSleep = real<int (*)(const timespec*, timespec*)>("nanosleep");
        while (realSleep(&whole, &whole) != 0 && errno == EINTR) {}
    } else {
        rc = realPoll(fds, count, timeout);
        if (std::getenv("SHIM_NO_REAP_REPORT") != nullptr && rc > 0) fds[0].revents &= ~POLLHUP;
    }
    const char* outcome = rc > 0 ? (forEnd ? "ended" : "reaped") : rc == 0 ? "timed out" : "failed";
    int saved = errno;
    // An interrupted wait is resumed: only its last answer counts.
    if (rc >= 0 || saved != EINTR) record("await %s: %s", forEnd ? "end" : "reap", outcome);
    errno = saved;
    return rc;
}

int pidfd_send_signal(int fd, int sig, siginfo_t* info, unsigned int flags) {
    using Send = int (*)(int, int, siginfo_t*, unsigned int);
    if (active() && sig == 0) {
        // The check for the reap: only its refusal, which shows the reap, is recorded.
        int rc = real<Send>("pidfd_send_signal")(fd, sig, info, flags);
        int saved = errno;
        if (rc != 0 && saved == ESRCH && fd == pinnedFd) record(kReaped);
        errno = saved;
        return rc;
    }
    if (active()) {
        record("signal %d %d", pinnedPid, sig);
        signalSent();
        if (const char* code = std::getenv("SHIM_SIGNAL_ERRNO")) {
            errno = std::atoi(code);
            return -1;
        }
    }
    return real<Send>("pidfd_send_signal")(fd, sig, info, flags);
}

int kill(pid_t pid, int sig) {
    if (active() && sig != 0) {
        record("signal %d %d", pid, sig);
        signalSent();
    }
    return real<int (*)(pid_t, int)>("kill")(pid, sig);
}

// glibc's own allocator, reached without dlsym, which allocates itself.
void* __libc_malloc(size_t size) noexcept;
void* __libc_calloc(size_t count, size_t size) noexcept;
void* __libc_realloc(void* old, size_t size) noexcept;

void* malloc(size_t size) noexcept { return refused(size) ? nullptr : __libc_malloc(size); }

void* calloc(size_t count, size_t size) noexcept {
    return refused(count * size) ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) noexcept { return refused(size) ? nullptr : __libc_realloc(old, size); }

}  // extern "C"

namespace {

// The fault for this write to fd, one letter of $SHIM_WRITE_FAULTS, or 'w'.
char writeFault(int fd) {
    const char* pattern = active() && fd == STDOUT_FILENO ? std::getenv("SHIM_WRITE_FAULTS") : nullptr;
    if (pattern == nullptr || *pattern == '\0') return 'w';
    static size_t call = 0;
    return pattern[call++ % std::strlen(pattern)];
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
    using Write = ssize_t (*)(int, const void*, size_t);
    switch (writeFault(fd)) {
        case 's': return real<Write>("write")(fd, data, size < 3 ? size : 3);
        case 'i': errno = EINTR; return -1;
        case 'a': errno = EAGAIN; return -1;
        case 'n': errno = ENOSPC; return -1;
        default: return real<Write>("write")(fd, data, size);
    }
}

ssize_t writev(int fd, const iovec* pieces, int count) {
    using Writev = ssize_t (*)(int, const iovec*, int);
    switch (writeFault(fd)) {
        case 's': {
            // At most 3 bytes, from the first non-empty piece.
            int at = 0;
            while (at < count && pieces[at].iov_len == 0) ++at;
            if (at == count) return 0;
            iovec head = pieces[at];
            if (head.iov_len > 3) head.iov_len = 3;
            return real<Writev>("writev")(fd, &head, 1);
        }
        case 'i': errno = EINTR; return -1;
        case 'a': errno = EAGAIN; return -1;
        case 'n': errno = ENOSPC; return -1;
        default: return real<Writev>("writev")(fd, pieces, count);
    }
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
                char* const argv[], char* const envp[]) {
    if (active()) record("start %s", path);
    if (const char* code = active() ? std::getenv("SHIM_SPAWN_ERRNO") : nullptr) return std::atoi(code);
    using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                          char* const[], char* const[]);
    return real<Spawn>("posix_spawn")(pid, path, actions, attr, argv, envp);
}

}  // extern "C"
