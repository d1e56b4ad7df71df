#!/usr/bin/env bash
# Builds Release and benchmarks the real window's receive path: against a board emulator
# process (throughput, idle, latency, responsiveness under a flood, filling the view to its
# limit) with our view and with the plain QPlainTextEdit it replaced as the baseline, and on the
# emulated FT232H of the USB tests. Each case runs in a process of its own. Prints the tables
# and a JSON line; writes the tables to bench/RESULTS.md.
# Usage: scripts/bench.sh [BUILD_DIR]   (default: build-bench in the source tree)
#        KDR740_BENCH_REPEATS=N sets how often each case of our view runs (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}

"$root/scripts/deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKDR740_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target kdr740-bench-window kdr740-bench-window-baseline \
  kdr740-bench-feeder kdr740-bench-usb kdr740-bench-soak kdr740-bench-report

export QT_QPA_PLATFORM=offscreen
runtime=$(mktemp -d)
results=$(mktemp)
trap 'rm -rf "$runtime" "$results"' EXIT
export XDG_RUNTIME_DIR=$runtime
unset KDR740_VIRTUAL_DEVICES

run() { # executable, case, options...
  local exe=$1; shift
  echo "bench: $exe $*" >&2
  "$build/bench/$exe" "$@" >>"$results"
}

# Our view's cases run a few times each (the report takes the median), the much slower
# baseline once, with less data and a time cap.
repeats=${KDR740_BENCH_REPEATS:-3}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)
for case in text-lines text-endless hex-lines hex-endless; do
  for _ in $(seq "$repeats"); do run kdr740-bench-window "$case" --mb 64; done
  run kdr740-bench-window-baseline "$case" --mb 8 --cap-seconds 60
done
for case in idle latency; do
  for _ in $(seq "$repeats"); do run kdr740-bench-window "$case"; done
  run kdr740-bench-window-baseline "$case"
done
# Our view with Link Check open on prbs31 and a capture to the disk beside it, and a night of
# Link Check on a compressed clock.
capture_dir=$(mktemp -d /var/tmp/kdr740-bench.XXXXXX)
for case in text-lines hex-lines; do
  for _ in $(seq "$repeats"); do
    run kdr740-bench-window "$case" --mb 64 --link-check prbs31 --capture-dir "$capture_dir"
  done
done
rmdir "$capture_dir"
run kdr740-bench-soak --hours 8
# Our view only: the case measures the USB backend's path, not the view.
for _ in $(seq "$repeats"); do run kdr740-bench-usb --mb 64; done
for _ in $(seq "$repeats"); do run kdr740-bench-window responsive --samples 200; done
run kdr740-bench-window-baseline responsive --samples 200 --cap-seconds 60
# The baseline needs about 20 bytes a character: a lower limit keeps it short.
for _ in $(seq "$repeats"); do run kdr740-bench-window fill --limit-mchars 64; done
run kdr740-bench-window-baseline fill --limit-mchars 4 --cap-seconds 60
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

table=$(mktemp)
trap 'rm -rf "$runtime" "$results" "$table"' EXIT
"$build/bench/kdr740-bench-report" "$results" "$table"
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
{
  echo "# Received-data view benchmark"
  echo
  echo "Run by \`scripts/bench.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores ($cpu), Qt" \
    "$(pkg-config --modversion Qt6Core 2>/dev/null || echo 6), offscreen platform;" \
    "$(( $(date +%s) - started )) s in all. Load average (1, 5, 15 min) before: $load_before," \
    "after: $load_after. The window is the real one (FIFO OPEN, FIFO SND as the start signal);" \
    "the board is a virtual one whose peer is a separate process writing to a unix socket," \
    "except in the USB case, where it is the emulated FT232H of the tests on umockdev."
  echo
  cat "$table"
} >"$root/bench/RESULTS.md"
