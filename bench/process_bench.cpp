// SPDX-License-Identifier: MIT
// Whole-process cost of commands, measured side by side: every round runs
// each command once, in turn, so that noise falls on all of them alike.
// Reports, for each, the median wall time with its interquartile range, the
// ratio to the first command (the baseline) as the median of the rounds'
// ratios with its interquartile range, and the median peak resident memory
// with its range and ratio.
//
//   process_bench PEAK_RSS ROUNDS NAME -- COMMAND... [-- NAME -- COMMAND...]...
//
// PEAK_RSS is the peak_rss helper, which measures the memory.
//
// Output: one Markdown table row per command.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::string name;
    std::vector<char*> argv;
    std::vector<double> micros;
    std::vector<double> maxRssKib;
};

// The q-quantile, by the nearest rank.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[at];
}

// Each round's value of a over the same round's value of b.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
    return r;
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

const char* peakRss = nullptr;

// Runs argv with standard output on /dev/null or, given a descriptor, on it.
bool run(char* const* argv, int out, double* micros) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    double start = now();
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(rc));
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    if (micros != nullptr) *micros = now() - start;
    return true;
}

bool runOnce(Command& c) {
    double micros = 0;
    if (!run(c.argv.data(), -1, &micros)) return false;
    c.micros.push_back(micros);

    std::vector<char*> measured = {const_cast<char*>(peakRss)};
    measured.insert(measured.end(), c.argv.begin(), c.argv.end());
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    bool ok = run(measured.data(), pipeEnds[1], nullptr);
    close(pipeEnds[1]);
    char text[64] = {};
    ssize_t n = read(pipeEnds[0], text, sizeof text - 1);
    close(pipeEnds[0]);
    if (!ok || n <= 0) return false;
    c.maxRssKib.push_back(std::atof(text));
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: process_bench PEAK_RSS ROUNDS NAME -- COMMAND... [-- NAME -- COMMAND...]...\n");
        return 2;
    }
    peakRss = argv[1];
    int rounds = std::atoi(argv[2]);
    std::vector<Command> commands;
    for (int i = 3; i < argc;) {
        Command c;
        c.name = argv[i++];
        if (i >= argc || std::strcmp(argv[i], "--") != 0) return 2;
        ++i;
        while (i < argc && std::strcmp(argv[i], "--") != 0) c.argv.push_back(argv[i++]);
        if (i < argc) ++i;
        c.argv.push_back(nullptr);
        commands.push_back(std::move(c));
    }
    for (auto& c : commands) runOnce(c);  // warm the caches, not counted
    for (auto& c : commands) c.micros.clear(), c.maxRssKib.clear();
    for (int r = 0; r < rounds; ++r) {
        for (auto& c : commands) {
            if (!runOnce(c)) return 1;
        }
    }
    const Command& base = commands[0];
    for (const auto& c : commands) {
        std::vector<double> time = ratios(c.micros, base.micros);
        std::vector<double> memory = ratios(c.maxRssKib, base.maxRssKib);
        std::printf("| %s | %.0f µs (%.0f–%.0f) | %.2f (%.2f–%.2f) | %.0f KiB (%.0f–%.0f) | %.2f (%.2f–%.2f) |\n",
                    c.name.c_str(), quantile(c.micros, 0.5), quantile(c.micros, 0.25), quantile(c.micros, 0.75),
                    quantile(time, 0.5), quantile(time, 0.25), quantile(time, 0.75), quantile(c.maxRssKib, 0.5),
                    quantile(c.maxRssKib, 0), quantile(c.maxRssKib, 1), quantile(memory, 0.5), quantile(memory, 0.25),
                    quantile(memory, 0.75));
    }
    return 0;
}
