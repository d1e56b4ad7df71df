#!/usr/bin/env bash
# Takes the README's picture of the Link Check window from the real window on a virtual X
# display, on the demo's faulty counter32 board: docs/link-check.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKDR740_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target kdr740-screenshots
export KDR740_VIRTUAL_DEVICES="FAULTY1,pattern=counter32,rate=20,drop=64/20000000,flip=30000000"
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bench/kdr740-screenshots" "$root/docs"
echo "screenshots: $root/docs/link-check.png"
