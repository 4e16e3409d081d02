#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release relauncher, both executables, with the benchmarks, runs
# them, and writes the results into the build tree
# (build-bench/bench/RESULTS.md); with --update, also into bench/RESULTS.md.
# Ratios compare with a baseline run alternately in the same run; no time is
# asserted.
#
#   bash bench/run.sh [--update]        ROUNDS=N sets the rounds of the whole-process runs,
#                                       RELAUNCH_ROUNDS=N those of the whole relaunches
set -euo pipefail
cd "$(dirname "$0")/.."
update=false
case "${1:-}" in
  --update) update=true ;;
  "") ;;
  *) echo "usage: bash bench/run.sh [--update]" >&2; exit 2 ;;
esac

bash scripts/setup.sh
dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'install ok installed' || {
  sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends libbenchmark-dev
}
cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null

build=build-bench
rounds=${ROUNDS:-2000}
relaunch_rounds=${RELAUNCH_ROUNDS:-10}
work=$build/bench/results
rm -rf "$work" && mkdir -p "$work"
out=$build/bench/RESULTS.md
# Copies are timed: a binary the linker has just written started 9-11 %
# slower here than a copy of it.
dynamic=$work/relauncher
static=$work/relauncher-static
cp $build/relauncher "$dynamic"
cp $build/relauncher-static "$static"

load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "== whole process, rejected command line ($rounds rounds)"
load_before_process=$(load)
$build/bench/process_bench $build/bench/peak_rss "$rounds" \
  /bin/true -- /bin/true -- \
  "relauncher (dynamic, hardened)" -- "$dynamic" -- \
  "relauncher-static" -- "$static" | tee "$work/process"
load_after_process=$(load)

# What the commands start with: the loader and the C library read the whole
# environment, so the instruction counts grow with it.
env_entries=$(env -0 | tr -cd '\0' | wc -c)
env_bytes=$(env -0 | wc -c)

echo "== instructions, rejected command line (callgrind)"
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out.%p" "$@" >"$work/callgrind.stdout" \
    2>"$work/callgrind.stderr"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind.stderr"
}
base_ir=$(instructions /bin/true)
{
  for cmd in /bin/true "$dynamic" "$static"; do
    ir=$(instructions "$cmd")
    printf '| %s | %s | %s |\n' "$cmd" "$ir" "$(awk -v a="$ir" -v b="$base_ir" 'BEGIN { printf "%.2f", a / b }')"
  done
} | tee "$work/instructions"

# The relaunches signal: in a private pid namespace, under the tests' init.
# A kernel whose pidfd reports no reap, emulated by the tests' preload
# library for the dynamic relauncher; so are refused pidfds (the plain kill,
# whole pauses), the baseline of the cost of a long wait.
shim=(LD_PRELOAD="$PWD/$build/bench/relauncher-shim.so" SHIM_LOG="$PWD/$work/shim.log")
echo "== whole relaunches ($relaunch_rounds rounds)"
load_before_relaunch=$(load)
unshare --pid --fork --mount-proc --kill-child $build/bench/bench_nsinit --deadline 3600 -- \
  $build/bench/relaunch_bench "$relaunch_rounds" \
  "relauncher (dynamic)" -- "$dynamic" -- "relauncher-static" -- "$static" -- \
  "relauncher (dynamic), no reap report (emulated)" -- "${shim[@]}" SHIM_NO_REAP_REPORT=1 "$dynamic" |
  tee "$work/relaunch"
load_after_relaunch=$(load)

echo "== the cost of a zombie that is never reaped (one run each, at once, about 200 s)"
load_before_cost=$(load)
unshare --pid --fork --mount-proc --kill-child $build/bench/bench_nsinit --deadline 3600 -- \
  $build/bench/relaunch_bench --cost \
  "relauncher (dynamic), pidfds refused: whole pauses (baseline)" -- "${shim[@]}" SHIM_PIN_ERRNO=38 "$dynamic" -- \
  "relauncher (dynamic)" -- "$dynamic" -- "relauncher-static" -- "$static" -- \
  "relauncher (dynamic), no reap report (emulated)" -- "${shim[@]}" SHIM_NO_REAP_REPORT=1 "$dynamic" |
  tee "$work/cost"
load_after_cost=$(load)

echo "== process table and start (Google Benchmark)"
load_before_os=$(load)
$build/bench/os_bench --benchmark_enable_random_interleaving=true 2>&1 | tee "$work/os"
load_after_os=$(load)

# The build each size is of, from its cache and its link line.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' $build/CMakeCache.txt)
compiler=$("$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' $build/CMakeCache.txt)" --version | head -1)
size_of() { strip -o "$work/stripped" "$1" && stat -c %s "$work/stripped"; }
needed_of() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd, -; }

{
  echo "# Benchmark results"
  echo
  echo "Written by \`bash bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'). Nothing here is asserted."
  echo "Ratios are against a baseline measured alternately in the same run; spreads are"
  echo "interquartile ranges (q1–q3) of the rounds, a range (min–max), or the coefficient of"
  echo "variation over repetitions."
  echo
  echo "Machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) cores,"
  echo "$(free -g | awk '/^Mem:/ {print $2}') GiB, Linux $(uname -r), $(. /etc/os-release && echo "$PRETTY_NAME")."
  echo "Builds: \`$build\`, $build_type, $compiler."
  echo
  echo "## Whole process, rejected command line, against /bin/true"
  echo
  echo "No arguments, standard output on /dev/null; $rounds rounds, each running every command"
  echo "once in turn. Load average (1, 5, 15 min) before: $load_before_process; after: $load_after_process."
  echo
  echo "| command | wall time, median (q1–q3) | ratio, median of rounds (q1–q3) | peak resident memory, median (min–max) | ratio (q1–q3) |"
  echo "|---|---|---|---|---|"
  cat "$work/process"
  echo
  echo "Peak resident memory is each program's own: the high-water mark (VmHWM) of the memory it"
  echo "ran in after exec, read as it exits (\`bench/peak_rss\`), without the copy of the"
  echo "measuring process that a child holds until its exec."
  echo
  echo "Instructions executed, counted by callgrind (loader and C library start-up included),"
  echo "which do not depend on the machine's load but grow with the environment the commands"
  echo "start with, here $env_entries entries of $env_bytes bytes (each \`NAME=value\` and its NUL):"
  echo
  echo "| command | instructions | ratio |"
  echo "|---|---|---|"
  cat "$work/instructions"
  echo
  echo "## Whole relaunches, against the same steps without a relauncher"
  echo
  echo "From the start of the relauncher (\`relauncher /bin/true PID x\`) to its end, right after it has"
  echo "started the new process, in a private pid namespace; the old process is a sleeper killed"
  echo "after the 2 s pause. The floor is a bare C sequence of the same steps: the pause,"
  echo "SIGKILL through a pidfd, a wait with no bound for the reap (the pidfd's hang-up, or"
  echo "\`waitpid\` for its own child), \`posix_spawn\`. $relaunch_rounds rounds, each running the floor and every"
  echo "command in turn; the cases run at the same time. The ratio is the median of the rounds'"
  echo "ratios to the floor. Load average before: $load_before_relaunch; after: $load_after_relaunch."
  echo
  echo "The excess is the median of the rounds' differences to the floor. The old kernel's"
  echo "pidfd, which does not report the reap, is emulated by the tests' preload library"
  echo "(\`tests/harness/shim.cpp\`, \`SHIM_NO_REAP_REPORT\`) for the dynamic relauncher; the floor"
  echo "still waits for the real report, as a kernel that reports it allows."
  echo
  echo "| old process | command | median | q1–q3 | worst | n | excess over the floor, median (q1–q3) | ratio to the floor (q1–q3) |"
  echo "|---|---|---|---|---|---|---|---|"
  cat "$work/relaunch"
  echo
  echo "## The cost of a long wait"
  echo
  echo "A zombie whose parent never reaps it: the whole wait, the bound and 100 polls, each"
  echo "command once, all at the same time. CPU time (user and system) and context switches"
  echo "(voluntary and involuntary) of the relauncher, from \`wait4\`; the excess is over the"
  echo "first row, the same relauncher with its pidfds refused (the plain kill, whole pauses,"
  echo "no watch), through the preload library. Load average before: $load_before_cost; after: $load_after_cost."
  echo
  echo "| command | wall time | CPU time | context switches | CPU over the baseline | switches over the baseline |"
  echo "|---|---|---|---|---|---|"
  cat "$work/cost"
  echo
  echo "## Operating-system layer against bare system calls"
  echo
  echo "Google Benchmark, 15 repetitions interleaved at random; median ± coefficient of variation."
  echo "Load average before: $load_before_os; after: $load_after_os."
  echo
  echo "| what | program | baseline | ratio | |"
  echo "|---|---|---|---|---|"
  sed -n '/^RESULTS$/,$p' "$work/os" | tail -n +2
  echo
  echo "Baselines: a bare getdents64 loop over /proc; a bare posix_spawn with no attributes."
  if grep -q 'Library was built as DEBUG' "$work/os"; then
    echo
    echo "Debian's Google Benchmark warns that it \"was built as DEBUG\": Debian builds it optimised"
    echo "(-O2) but without NDEBUG, which the warning looks at. That leaves the library's internal"
    echo "checks on, which run between batches of iterations, outside the timed loop; the loop itself"
    echo "is header code compiled here in $build_type, and each ratio is taken against a baseline"
    echo "timed by the same library in the same run. The figures therefore hold."
  fi
  echo
  echo "## Size"
  echo
  echo "| executable | build | stripped size | shared libraries |"
  echo "|---|---|---|---|"
  echo "| \`$dynamic\` | $build_type; PIE, full RELRO, bind-now, FORTIFY, stack protector; -static-libstdc++ | $(size_of "$dynamic") bytes | $(needed_of "$dynamic") |"
  echo "| \`$static\` | $build_type; fully static, same objects | $(size_of "$static") bytes | none |"
} > "$out"
echo "wrote $out"
if $update; then
  cp "$out" bench/RESULTS.md
  echo "updated bench/RESULTS.md"
fi
