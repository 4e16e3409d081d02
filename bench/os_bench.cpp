// SPDX-License-Identifier: MIT
// The operating-system layer against bare system calls, with Google
// Benchmark; repetitions of a pair are interleaved at random.
//   - one poll of the process table, with 1,000 and with 10,000 extra
//     processes present, against a bare getdents64 loop over /proc;
//   - one start of a trivial program, reaped, against a bare posix_spawn.
// After the benchmarks it prints the ratios as Markdown table rows.

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "proclist.hpp"
#include "spawn.hpp"

extern char** environ;

namespace {

const char* const kTrivial = "/bin/true";

void pollWithTheProgram(benchmark::State& state) {
    std::size_t found = 0;
    for (auto _ : state) {
        ProcessList list = listProcesses();
        if (list.err.failed()) state.SkipWithError("poll failed");
        found = list.pids.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["processes"] = static_cast<double>(found);
}

void pollWithBareGetdents(benchmark::State& state) {
    alignas(dirent64) char buffer[32 * 1024];
    for (auto _ : state) {
        int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::size_t count = 0;
        for (ssize_t n; (n = getdents64(dir, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
                if (e->d_name[0] >= '1' && e->d_name[0] <= '9') ++count;
                at += e->d_reclen;
            }
        }
        close(dir);
        benchmark::DoNotOptimize(count);
    }
}

void startWithTheProgram(benchmark::State& state) {
    char path[] = "/bin/true";
    char name[] = "true";
    for (auto _ : state) {
        PreparedStart start;
        Error err = start.prepare(path, name, environ);
        if (!err.failed()) err = start.start();
        if (err.failed()) state.SkipWithError("start failed");
        int status = 0;
        wait(&status);
    }
}

void startWithBarePosixSpawn(benchmark::State& state) {
    char name[] = "true";
    char* argv[] = {name, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, kTrivial, nullptr, nullptr, argv, environ) != 0) state.SkipWithError("posix_spawn");
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

// Children that only wait to be killed: forked, not executed, so they are cheap.
std::vector<pid_t> population(int count) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            for (;;) pause();
        }
        if (pid < 0) break;
        children.push_back(pid);
    }
    return children;
}

void endPopulation(const std::vector<pid_t>& children) {
    for (pid_t pid : children) kill(pid, SIGKILL);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
}

// Keeps the median real time of each benchmark, its coefficient of
// variation over the repetitions, and the processes its last poll found.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians, cvs, listed;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate) continue;
            const std::string& name = run.run_name.function_name;
            if (run.aggregate_name == "median") {
                medians[name] = run.GetAdjustedRealTime();
                auto processes = run.counters.find("processes");
                if (processes != run.counters.end()) listed[name] = processes->second;
            }
            // Reported as a fraction, not as a time.
            if (run.aggregate_name == "cv") cvs[name] = run.real_accumulated_time;
        }
    }
};

double ratio(Collector& c, const std::string& a, const std::string& b) {
    return c.medians.count(a) && c.medians.count(b) && c.medians[b] > 0 ? c.medians[a] / c.medians[b] : 0;
}

// "12.3 µs ± 1.2 %": the median and the coefficient of variation.
std::string withSpread(Collector& c, const std::string& name) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f µs ± %.1f %%", c.medians[name] / 1e3, c.cvs[name] * 100);
    return text;
}

}  // namespace

int main(int argc, char* argv[]) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    std::vector<std::string> rows;
    for (int extra : {1000, 10000}) {
        std::vector<pid_t> children = population(extra);
        std::string program = "poll/program/" + std::to_string(extra);
        std::string bare = "poll/getdents64/" + std::to_string(extra);
        benchmark::ClearRegisteredBenchmarks();
        benchmark::RegisterBenchmark(program.c_str(), pollWithTheProgram)->Repetitions(15)->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(bare.c_str(), pollWithBareGetdents)->Repetitions(15)->ReportAggregatesOnly(true);
        benchmark::RunSpecifiedBenchmarks(&collector);
        endPopulation(children);
        // Divided by what the poll found: the extra processes and everyone else.
        double listed = collector.listed[program];
        double perProcess = listed > 0 ? collector.medians[program] / listed : 0;
        char row[256];
        std::snprintf(row, sizeof row,
                      "| poll, %zu extra processes (%.0f listed) | %s | %s | %.2f | %.2f ns per listed process |",
                      children.size(), listed, withSpread(collector, program).c_str(),
                      withSpread(collector, bare).c_str(), ratio(collector, program, bare), perProcess);
        rows.emplace_back(row);
    }
    benchmark::ClearRegisteredBenchmarks();
    benchmark::RegisterBenchmark("start/program", startWithTheProgram)->Repetitions(15)->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("start/posix_spawn", startWithBarePosixSpawn)
        ->Repetitions(15)
        ->ReportAggregatesOnly(true);
    benchmark::RunSpecifiedBenchmarks(&collector);
    char row[256];
    std::snprintf(row, sizeof row, "| start of %s, reaped | %s | %s | %.2f | |", kTrivial,
                  withSpread(collector, "start/program").c_str(), withSpread(collector, "start/posix_spawn").c_str(),
                  ratio(collector, "start/program", "start/posix_spawn"));
    rows.emplace_back(row);
    benchmark::Shutdown();

    std::printf("\nRESULTS\n");
    for (const auto& r : rows) std::printf("%s\n", r.c_str());
    return 0;
}
