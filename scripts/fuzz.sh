#!/usr/bin/env bash
# Fuzzes one target for real: scripts/fuzz.sh TARGET MINUTES.
# Builds it with clang and libFuzzer under AddressSanitizer and UBSan in build-fuzz/, starts
# from the seeds in tests/fuzz/corpus/TARGET and grows its own corpus in
# build-fuzz/corpus/TARGET, outside the tree. An input that fails lands in
# build-fuzz/crashes/TARGET/; once fixed, it belongs with the seeds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

targets=$(cd "$root/tests/fuzz/corpus" && ls)
if [ $# -ne 2 ] || [ ! -d "$root/tests/fuzz/corpus/${1:-}" ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 TARGET MINUTES; targets:" $targets >&2
  exit 2
fi
target=$1
minutes=$2

"$root/scripts/deps.sh" --fuzz

build="$root/build-fuzz"
# Our code carries libFuzzer's coverage hooks; only the target itself links libFuzzer.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKDR740_SANITIZE=address -DKDR740_FUZZ=ON -DKDR740_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  >/dev/null
cmake --build "$build" --target "fuzz_$target" -j "$(nproc)"

corpus="$build/corpus/$target"
crashes="$build/crashes/$target"
mkdir -p "$corpus" "$crashes"
dict=()
[ -f "$root/tests/fuzz/$target.dict" ] && dict=(-dict="$root/tests/fuzz/$target.dict")

export QT_QPA_PLATFORM=offscreen KDR740_VIRTUAL_DEVICES=
export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec "$build/tests/fuzz/fuzz_$target" -max_total_time=$((minutes * 60)) -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$crashes/" "${dict[@]}" \
  "$corpus" "$root/tests/fuzz/corpus/$target"
