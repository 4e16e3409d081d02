// SPDX-License-Identifier: MIT
// How long a whole relaunch takes, from the start of the relauncher to its
// end (right after it has started the new process), for old processes whose
// parents collect them in different ways; each command beside a bare
// sequence of the same steps (pause, kill, wait for the reap, start), the
// floor. It signals, so it must run as pid 1's child in a private pid
// namespace (bench/run.sh starts it under unshare and nsinit), which reaps
// the orphans of the "init" case.
//
//   relaunch_bench ROUNDS NAME -- [VAR=VALUE]... RELAUNCHER [-- NAME -- ...]...
//   relaunch_bench --cost NAME -- [VAR=VALUE]... RELAUNCHER [-- ...]...
//
// Each case runs in a process of its own, all at once (a run is mostly
// waiting); within a case, every round runs the floor and each command in
// turn. A command's VAR=VALUE pairs go into its environment (the preload
// library's knobs). Output: one Markdown table row per case and command.
// With --cost, each command once, all at once, on a zombie whose parent
// never reaps it: the CPU time and the context switches of the whole run
// (its 100 polls), and their excess over the first command's.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void sleepFor(double seconds) {
    if (seconds <= 0) return;
    auto whole = static_cast<time_t>(seconds);
    timespec left{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "relaunch_bench: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

pid_t forkOrDie() {
    pid_t pid = fork();
    if (pid < 0) die("fork");
    return pid;
}

// A process that waits to be killed.
[[noreturn]] void victimBody() {
    for (;;) pause();
}

// How the old process's parent collects it.
enum class Parent { shell, thread, init, late, own, ended, zombie, never };

struct Case {
    const char* name;
    Parent parent;
};

const Case kCases[] = {
    {"prompt parent: a shell waiting for its jobs", Parent::shell},
    {"prompt parent: a thread waiting for its child", Parent::thread},
    {"prompt parent: the namespace's init", Parent::init},
    {"late parent: reaps 1 s after the end", Parent::late},
    {"our own child", Parent::own},
    {"ended and reaped during the pause", Parent::ended},
    {"cannot end: a zombie its parent reaps 3 s after the kill", Parent::zombie},
};

// The old process, and the helper that is its parent, if any.
struct World {
    pid_t victim = 0;
    pid_t helper = 0;
};

void* reapThread(void* victim) {
    int status = 0;
    waitpid(static_cast<pid_t>(reinterpret_cast<intptr_t>(victim)), &status, 0);
    return nullptr;
}

// Reads the victim's id from the helper.
pid_t readPid(int fd) {
    pid_t pid = 0;
    if (read(fd, &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) die("read the victim's id");
    close(fd);
    return pid;
}

// Sets up the old process of a case; start is when the relaunch begins.
World makeWorld(Parent parent, double start) {
    World w;
    if (parent == Parent::own) return w;  // made by the relaunching process itself
    int ids[2];
    if (pipe(ids) != 0) die("pipe");
    if (parent == Parent::shell) {
        pid_t sh = forkOrDie();
        if (sh == 0) {
            dup2(ids[1], 3);
            execl("/bin/sh", "sh", "-c", "sleep 1000 & echo $! >&3; exec 3>&-; wait", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ids[1]);
        char text[32] = {};
        ssize_t n = read(ids[0], text, sizeof text - 1);
        close(ids[0]);
        if (n <= 0) die("read the shell's job");
        w.helper = sh;
        w.victim = static_cast<pid_t>(std::atoi(text));
        return w;
    }
    w.helper = forkOrDie();
    if (w.helper == 0) {
        close(ids[0]);
        pid_t v = parent == Parent::init ? 0 : forkOrDie();
        if (v == 0 && parent != Parent::init) {
            if (parent == Parent::ended) {
                sleepFor(0.5);
                _exit(0);
            }
            if (parent == Parent::zombie || parent == Parent::never) _exit(0);
            victimBody();
        }
        if (parent == Parent::init) {
            // Orphaned at once: the namespace's init becomes its parent.
            v = forkOrDie();
            if (v == 0) victimBody();
            if (write(ids[1], &v, sizeof v) < 0) _exit(1);
            _exit(0);
        }
        if (write(ids[1], &v, sizeof v) < 0) _exit(1);
        int status = 0;
        switch (parent) {
            case Parent::thread: {
                pthread_t reaper;
                pthread_create(&reaper, nullptr, reapThread, reinterpret_cast<void*>(static_cast<intptr_t>(v)));
                pthread_join(reaper, nullptr);
                break;
            }
            case Parent::late: {
                siginfo_t info{};
                waitid(P_PID, static_cast<id_t>(v), &info, WEXITED | WNOWAIT);
                sleepFor(1.0);
                waitpid(v, &status, 0);
                break;
            }
            case Parent::zombie:
                sleepFor(start + 5.0 - now());
                waitpid(v, &status, 0);
                break;
            case Parent::never: break;
            default: waitpid(v, &status, 0); break;
        }
        pause();  // until the run is over
        _exit(0);
    }
    close(ids[1]);
    w.victim = readPid(ids[0]);
    if (parent == Parent::init) {
        int status = 0;
        waitpid(w.helper, &status, 0);
        w.helper = 0;
    }
    if (parent == Parent::ended) sleepFor(0.01);  // it runs
    return w;
}

// The floor: the same steps with nothing else, waiting for the reap through
// the pidfd with no bound; our own child reaped by waitpid.
[[noreturn]] void bareSequence(pid_t victim, bool own) {
    int pidfd = pidfd_open(victim, 0);
    sleepFor(2.0);
    if (pidfd >= 0) {
        pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
        if (own) {
            int status = 0;
            waitpid(victim, &status, 0);
        } else {
            pollfd ended{pidfd, POLLIN, 0};
            poll(&ended, 1, -1);
            pollfd reaped{pidfd, 0, 0};
            poll(&reaped, 1, -1);
        }
    }
    char arg[] = "x";
    char* argv[] = {arg, nullptr};
    pid_t child = 0;
    posix_spawn(&child, "/bin/true", nullptr, nullptr, argv, environ);
    _exit(0);
}

struct Command {
    std::string name;
    const char* path;        // nullptr: the floor
    std::vector<char*> env;  // VAR=VALUE, added to ours
};

struct Usage {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system
    long switches = 0;      // voluntary and involuntary
};

double secondsOf(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// One relaunch by command (the floor's path is nullptr).
Usage relaunch(Parent parent, const Command& cmd) {
    const char* command = cmd.path;
    double start = now();
    World w = makeWorld(parent, start);
    start = now();
    pid_t r = forkOrDie();
    if (r == 0) {
        pid_t victim = w.victim;
        if (parent == Parent::own) {
            victim = forkOrDie();
            if (victim == 0) victimBody();
        }
        if (command == nullptr) bareSequence(victim, parent == Parent::own);
        for (char* pair : cmd.env) putenv(pair);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        std::string id = std::to_string(victim);
        execl(command, "relauncher", "/bin/true", id.c_str(), "x", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage used{};
    wait4(r, &status, 0, &used);
    double took = now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "relaunch_bench: %s ended with status %d\n", command ? command : "the floor", status);
        std::exit(2);
    }
    if (w.helper > 0) {
        kill(w.helper, SIGKILL);
        waitpid(w.helper, &status, 0);
    }
    return {took, secondsOf(used.ru_utime) + secondsOf(used.ru_stime), used.ru_nvcsw + used.ru_nivcsw};
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// NAME -- [VAR=VALUE]... RELAUNCHER, separated by --, from at on.
bool parseCommands(int argc, char* argv[], int at, std::vector<Command>& commands) {
    while (at < argc) {
        if (std::strcmp(argv[at], "--") == 0) ++at;  // between two commands
        if (at + 2 >= argc || std::strcmp(argv[at + 1], "--") != 0) {
            std::fprintf(stderr, "relaunch_bench: expected NAME -- RELAUNCHER at %s\n",
                         at < argc ? argv[at] : "the end");
            return false;
        }
        Command cmd{argv[at], nullptr, {}};
        at += 2;
        while (at + 1 < argc && std::strchr(argv[at], '=') != nullptr && argv[at][0] != '/')
            cmd.env.push_back(argv[at++]);
        cmd.path = argv[at++];
        commands.push_back(cmd);
    }
    return true;
}

// Each command once, at the same time, on a zombie that is never reaped.
int cost(int argc, char* argv[]) {
    std::vector<Command> commands;
    if (!parseCommands(argc, argv, 2, commands) || commands.empty()) return 2;
    int results[2];
    if (pipe(results) != 0) die("pipe");
    for (std::size_t k = 0; k < commands.size(); ++k) {
        if (forkOrDie() == 0) {
            close(results[0]);
            Usage u = relaunch(Parent::never, commands[k]);
            char line[96];
            int n = std::snprintf(line, sizeof line, "%zu %.6f %.6f %ld\n", k, u.seconds, u.cpuSeconds, u.switches);
            if (write(results[1], line, static_cast<std::size_t>(n)) < 0) _exit(1);
            _exit(0);
        }
    }
    close(results[1]);
    std::vector<Usage> usage(commands.size());
    FILE* in = fdopen(results[0], "r");
    for (std::size_t line = 0; line < commands.size(); ++line) {
        std::size_t k = 0;
        Usage u;
        if (std::fscanf(in, "%zu %lf %lf %ld", &k, &u.seconds, &u.cpuSeconds, &u.switches) != 4)
            die("a run ended early");
        usage[k] = u;
    }
    while (wait(nullptr) > 0) {}
    kill(-1, SIGKILL);
    for (std::size_t k = 0; k < commands.size(); ++k) {
        std::printf("| %s | %.1f s | %.1f ms | %ld | %+.1f ms | %+ld |\n", commands[k].name.c_str(), usage[k].seconds,
                    usage[k].cpuSeconds * 1e3, usage[k].switches, (usage[k].cpuSeconds - usage[0].cpuSeconds) * 1e3,
                    usage[k].switches - usage[0].switches);
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc >= 2 && std::strcmp(argv[1], "--cost") == 0 && getppid() == 1) return cost(argc, argv);
    if (argc < 5 || getppid() != 1) {
        std::fprintf(stderr,
                     "usage: relaunch_bench ROUNDS NAME -- RELAUNCHER [-- NAME -- RELAUNCHER]... (as pid 1's child in "
                     "a namespace)\n");
        return 2;
    }
    int rounds = std::atoi(argv[1]);
    std::vector<Command> commands = {{"bare sequence (floor)", nullptr, {}}};
    if (!parseCommands(argc, argv, 2, commands)) return 2;

    int results[2];
    if (pipe(results) != 0) die("pipe");
    std::vector<pid_t> workers;
    for (std::size_t c = 0; c < std::size(kCases); ++c) {
        pid_t worker = forkOrDie();
        if (worker == 0) {
            close(results[0]);
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t k = 0; k < commands.size(); ++k) {
                    double took = relaunch(kCases[c].parent, commands[k]).seconds;
                    char line[64];
                    int n = std::snprintf(line, sizeof line, "%zu %zu %d %.6f\n", c, k, round, took);
                    if (write(results[1], line, static_cast<std::size_t>(n)) < 0) _exit(1);
                }
            }
            _exit(0);
        }
        workers.push_back(worker);
    }
    close(results[1]);
    // seconds[case][command][round]
    std::vector<std::vector<std::vector<double>>> seconds(
        std::size(kCases), std::vector<std::vector<double>>(commands.size(), std::vector<double>(rounds, 0)));
    FILE* in = fdopen(results[0], "r");
    std::size_t c = 0, k = 0;
    int round = 0;
    double took = 0;
    // As many lines as runs: a process left behind may hold the pipe open.
    std::size_t runs = std::size(kCases) * commands.size() * static_cast<std::size_t>(rounds);
    for (std::size_t line = 0; line < runs; ++line) {
        if (std::fscanf(in, "%zu %zu %d %lf", &c, &k, &round, &took) != 4) die("a worker ended early");
        seconds[c][k][round] = took;
    }
    for (pid_t worker : workers) {
        int status = 0;
        waitpid(worker, &status, 0);
    }
    // Whatever is left of the worlds: every process of this namespace but
    // its init and us, and nothing outside it.
    kill(-1, SIGKILL);
    for (c = 0; c < std::size(kCases); ++c) {
        for (k = 0; k < commands.size(); ++k) {
            const std::vector<double>& v = seconds[c][k];
            std::vector<double> ratios;
            for (int r = 0; r < rounds; ++r) ratios.push_back(v[r] / seconds[c][0][r]);
            std::vector<double> excess;
            for (int r = 0; r < rounds; ++r) excess.push_back((v[r] - seconds[c][0][r]) * 1e3);
            std::printf(
                "| %s | %s | %.3f s | %.3f–%.3f s | %.3f s | %d | %+.1f ms (%+.1f–%+.1f) | %.2f (%.2f–%.2f) |\n",
                k == 0 ? kCases[c].name : "", commands[k].name.c_str(), quantile(v, 0.5), quantile(v, 0.25),
                quantile(v, 0.75), *std::max_element(v.begin(), v.end()), rounds, quantile(excess, 0.5),
                quantile(excess, 0.25), quantile(excess, 0.75), quantile(ratios, 0.5), quantile(ratios, 0.25),
                quantile(ratios, 0.75));
        }
    }
    return 0;
}
