#!/usr/bin/env bash
# Builds the release and the fully static relauncher with the benchmarks,
# runs them, and writes bench/RESULTS.md. Ratios compare with a baseline run
# alternately in the same run; no time is asserted.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'install ok installed' || {
  sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends libbenchmark-dev
}
cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null
cmake --preset bench-static >/dev/null && cmake --build --preset bench-static --target relauncher >/dev/null

rounds=${ROUNDS:-500}
out=bench/RESULTS.md
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "== whole process, rejected command line ($rounds rounds)"
build-bench/bench/process_bench build-bench/bench/peak_rss "$rounds" \
  /bin/true -- /bin/true -- \
  "relauncher (C library shared)" -- build-bench/relauncher -- \
  "relauncher (fully static)" -- build-bench-static/relauncher | tee "$tmp/process"

echo "== process table and start (Google Benchmark)"
build-bench/bench/os_bench --benchmark_enable_random_interleaving=true | tee "$tmp/os"

size_of() { strip -o "$tmp/stripped" "$1" && stat -c %s "$tmp/stripped"; }
needed_of() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd, -; }

{
  echo "# Benchmark results"
  echo
  echo "Written by \`bash bench/run.sh\` on $(date -u +%Y-%m-%d). Medians; ratios are against the baseline"
  echo "measured alternately in the same run. Nothing here is asserted."
  echo
  echo "Machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) cores,"
  echo "$(free -g | awk '/^Mem:/ {print $2}') GiB, Linux $(uname -r), $(. /etc/os-release && echo "$PRETTY_NAME"), $(c++ --version | head -1)."
  echo
  echo "## Whole process, rejected command line, against /bin/true"
  echo
  echo "| command | time | ratio | peak resident memory | ratio |"
  echo "|---|---|---|---|---|"
  cat "$tmp/process"
  echo
  echo "## Operating-system layer against bare system calls"
  echo
  echo "| what | program | baseline | ratio | |"
  echo "|---|---|---|---|---|"
  sed -n '/^RESULTS$/,$p' "$tmp/os" | tail -n +2
  echo
  echo "Baselines: a bare getdents64 loop over /proc; a bare posix_spawn with no attributes."
  echo
  echo "## Size"
  echo
  echo "| build | stripped size | shared libraries |"
  echo "|---|---|---|"
  echo "| C library shared (shipped) | $(size_of build-bench/relauncher) bytes | $(needed_of build-bench/relauncher) |"
  echo "| fully static | $(size_of build-bench-static/relauncher) bytes | none |"
} > "$out"
echo "wrote $out"
