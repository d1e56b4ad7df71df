#!/usr/bin/env bash
# Builds both programs, the window and the command line kdr740-fifo (build/src/cli/), and
# starts the window. With --demo it starts in a scratch folder with a virtual
# loopback board and a SET.INF naming it, so FIFO OPEN works without hardware, and two boards
# that stream a pattern for the Link Check: one clean, one with faults.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

demo=0
for arg in "$@"; do
  case "$arg" in
    --demo) demo=1 ;;
    *) echo "usage: $0 [--demo]" >&2; exit 2 ;;
  esac
done

"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKDR740_BUILD_TESTS=OFF -DKDR740_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build" --target kdr740-fifo-term kdr740-fifo
binary="$root/build/src/app/kdr740-fifo-term"
echo "run: built $binary and $root/build/src/cli/kdr740-fifo"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY/WAYLAND_DISPLAY unset); start it from a desktop session" >&2
  exit 1
fi

if [ "$demo" -eq 1 ]; then
  scratch=$(mktemp -d -t kdr740-demo.XXXXXX)
  printf '[SERIAL]\r\nNO=DEMO0001\r\n' >"$scratch/SET.INF"
  demo_boards="DEMO0001,peer=loopback,desc=KDR-740 demo board (loopback)"
  demo_boards+=";DEMO0002,pattern=prbs31,rate=20,desc=KDR-740 demo board (prbs31)"
  demo_boards+=";DEMO0003,pattern=counter32,rate=20,drop=64/30000000,flip=50000000"
  demo_boards+=",stall=700/100000000,desc=KDR-740 demo board (counter32 with faults)"
  export KDR740_VIRTUAL_DEVICES=$demo_boards
  echo "demo: folder $scratch, virtual loopback board DEMO0001;" \
    "pattern boards DEMO0002 (prbs31) and DEMO0003 (counter32 with faults) for Link Check"
  cd "$scratch"
fi
exec "$binary"
