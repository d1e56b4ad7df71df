#!/usr/bin/env bash
# Builds everything and runs every test: all of them under AddressSanitizer and UBSan, the
# ones with more than one thread also under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/deps.sh"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A test may start a checker program (the JSON schema's) while its own threads run; the child
# only execs, which ThreadSanitizer cannot tell, so it must not die after that fork.
export TSAN_OPTIONS="suppressions=$root/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1:die_after_fork=0"

build() { # folder, extra cmake arguments...
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$root/$dir" -j "$jobs"
}

echo "== ThreadSanitizer: tests with threads"
# Only what those tests need is built: each test is the program of the same name.
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKDR740_SANITIZE=thread -DKDR740_BUILD_BENCH=OFF >/dev/null
mapfile -t threaded < <(ctest --test-dir "$root/build-tsan" -L threads -N |
  sed -n 's/^ *Test *#[0-9]*: *//p')
cmake --build "$root/build-tsan" -j "$jobs" --target "${threaded[@]}"
ctest --test-dir "$root/build-tsan" -L threads --output-on-failure -j "$jobs"

echo "== Release build, Debian package: install, start, remove"
build build-release -DCMAKE_BUILD_TYPE=Release -DKDR740_BUILD_TESTS=OFF -DKDR740_BUILD_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr
"$root/scripts/package-test.sh" "$root/build-release"

echo "== AddressSanitizer + UBSan: every test"
build build-asan -DKDR740_SANITIZE=address -DKDR740_BUILD_BENCH=OFF
ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"
