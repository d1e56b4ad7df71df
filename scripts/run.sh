#!/usr/bin/env bash
# Builds the tool and starts it. With --demo it starts in a scratch folder with a virtual
# loopback board and a SET.INF naming it, so FIFO OPEN works without hardware.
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
cmake --build "$root/build" --target kdr740-fifo-term
binary="$root/build/src/app/kdr740-fifo-term"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY/WAYLAND_DISPLAY unset); start it from a desktop session" >&2
  exit 1
fi

if [ "$demo" -eq 1 ]; then
  scratch=$(mktemp -d -t kdr740-demo.XXXXXX)
  printf '[SERIAL]\r\nNO=DEMO0001\r\n' >"$scratch/SET.INF"
  export KDR740_VIRTUAL_DEVICES="DEMO0001,peer=loopback,desc=KDR-740 demo board (loopback)"
  echo "demo: folder $scratch, virtual loopback board DEMO0001"
  cd "$scratch"
fi
exec "$binary"
