#!/usr/bin/env bash
# Builds the Debian package from a Release build folder, checks what it holds, installs it,
# starts the installed program from its menu command on a virtual board until its window is up,
# then removes and purges it and checks that nothing of it is left.
# Usage: package-test.sh [BUILD_DIR]   (without one, a Release build is configured here)
# Installing needs root or sudo; without either only the package itself is checked.
set -euo pipefail

readonly package=kdr740-fifo-term
readonly app_id=io.github.kdr740.FifoTerm
readonly cli=kdr740-fifo
readonly window_title='KDR-740-FIFO-Term V1.1'
readonly menu_command='sh -c "cd && exec kdr740-fifo-term"'
readonly board=PKG0001

fail() {
  echo "package-test: FAIL: $*" >&2
  exit 1
}

note() { echo "package-test: $*"; }

# Second entry point, run under xvfb-run: starts the menu command with HOME set to the given
# folder and waits for the main window of that very process.
window_check() {
  local home=$1 pid wid
  # The exact command of the desktop entry's Exec line (checked against it by the caller).
  HOME="$home" QT_QPA_PLATFORM=xcb KDR740_VIRTUAL_DEVICES="$board" \
    sh -c "cd && exec kdr740-fifo-term" </dev/null &
  pid=$!
  if ! wid=$(timeout 60 xdotool search --sync --onlyvisible --name "^${window_title//./\\.}\$" |
    head -n 1) || [ -z "$wid" ]; then
    echo "windows on the display:" >&2
    xdotool search --onlyvisible --name . getwindowname %@ >&2 || true
    kill "$pid" 2>/dev/null || true
    fail "no window titled '$window_title' within 60 s"
  fi
  kill -0 "$pid" 2>/dev/null || fail "the program ended after showing its window"
  [ "$(xdotool getwindowpid "$wid")" = "$pid" ] || fail "the window belongs to another process"
  [ "$(readlink "/proc/$pid/cwd")" = "$(cd "$home" && pwd -P)" ] ||
    fail "started from the menu it runs in $(readlink "/proc/$pid/cwd"), not the home folder"
  note "window '$window_title' is up (process $pid, working folder $home)"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

if [ "${1:-}" = --window-check ]; then
  window_check "$2"
  exit 0
fi

root=$(cd "$(dirname "$0")/.." && pwd)
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
build=${1:-}
scratch=$(mktemp -d -t kdr740-package-test.XXXXXX)
installed_by_us=0

as_root=()
can_install=1
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
  else
    can_install=0
  fi
fi

cleanup() {
  if [ "$installed_by_us" -eq 1 ]; then
    "${as_root[@]}" dpkg -P "$package" >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'echo "package-test: FAIL: command at line $LINENO failed" >&2' ERR

cache_value() { # name -> value from the build folder's CMake cache
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

# ---- Build the package -------------------------------------------------------------------

if [ -z "$build" ]; then
  build="$root/build-package"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKDR740_BUILD_TESTS=OFF \
    -DKDR740_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
fi
build=$(cd "$build" && pwd)
[ -f "$build/CPackConfig.cmake" ] || fail "$build is not a configured build folder"
[ -z "$(cache_value KDR740_SANITIZE)" ] || fail "$build is a sanitizer build; give a Release one"
source_dir=$(cache_value CMAKE_HOME_DIRECTORY)
version=$(cache_value CMAKE_PROJECT_VERSION)

cmake --build "$build" -j 2
mkdir "$scratch/out"
(cd "$scratch/out" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) ||
  { cat "$scratch/out/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$scratch/out/"*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "cpack made no single .deb"; fi
deb=${debs[0]}
note "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# ---- What the package holds --------------------------------------------------------------

expected=(
  "/usr/bin/$package"
  "/usr/share/applications/$app_id.desktop"
  "/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  "/usr/share/icons/hicolor/128x128/apps/$app_id.png"
  "/usr/share/metainfo/$app_id.metainfo.xml"
  "/usr/share/doc/$package/copyright"
  "/usr/share/doc/$package/changelog.gz"
  "/usr/share/man/man1/$package.1.gz"
  "/usr/bin/$cli"
  "/usr/share/man/man1/$cli.1.gz"
  "/usr/share/bash-completion/completions/$cli"
)
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort >"$scratch/files"
udev_rules=$(grep -E '/udev/rules\.d/60-kdr740-fifo-term\.rules$' "$scratch/files" || true)
if [ -f "$source_dir/packaging/udev/60-kdr740-fifo-term.rules" ]; then
  [ -n "$udev_rules" ] || fail "the package lacks the udev rules"
  expected+=("$udev_rules")
else
  note "no packaging/udev/60-kdr740-fifo-term.rules in the sources; udev rules not checked"
fi
for path in "${expected[@]}"; do
  grep -qxF "$path" "$scratch/files" || fail "the package lacks $path"
done
unexpected=$(grep -vxF -f <(printf '%s\n' "${expected[@]}") "$scratch/files" || true)
[ -z "$unexpected" ] || fail "the package holds files nobody expects: $unexpected"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "package name is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version $(field Version), project $version"
depends=$(field Depends)
for need in libqt6widgets6 libftdi1-2 libusb-1.0-0 'fonts-noto-cjk | fonts-ipafont-gothic'; do
  case ", $depends," in
    *", $need"[\ ,]*) ;;
    *) fail "Depends lacks $need: $depends" ;;
  esac
done
note "package holds the expected files and depends on: $depends"

# Debian's own checks: any error or warning fails (info and pedantic notes may stay).
command -v lintian >/dev/null || fail "lintian is missing (scripts/deps.sh installs it)"
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log" >&2; fail "lintian reports errors or warnings"; }
note "lintian: no errors or warnings"
# The manual pages render without a complaint from man or groff.
for page in "$package" "$cli"; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/man/man1/$page.1.gz" >"$scratch/page.1.gz"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$scratch/page.1.gz" >"$scratch/page.txt" \
    2>"$scratch/man.log" || { cat "$scratch/man.log" >&2; fail "man cannot render $page.1"; }
  [ ! -s "$scratch/man.log" ] || { cat "$scratch/man.log" >&2; fail "$page.1 has warnings"; }
  grep -q "KDR740_VIRTUAL_DEVICES" "$scratch/page.txt" || fail "$page.1 lacks its text"
done
# The completion script is valid bash.
dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/bash-completion/completions/$cli" >"$scratch/completion"
bash -n "$scratch/completion" || fail "the bash completion of $cli does not parse"

if [ "$can_install" -eq 0 ]; then
  note "SKIP install/start/remove: needs root or password-less sudo"
  echo "package-test: PASS (package checked; not installed)"
  exit 0
fi

# ---- Install -----------------------------------------------------------------------------

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
  note "$package was installed before; it is replaced now and purged at the end"
fi
# apt resolves missing dependencies; it reads the file as its own user, so let it in.
chmod 755 "$scratch" "$scratch/out"
export DEBIAN_FRONTEND=noninteractive
apt_install() { "${as_root[@]}" apt-get install -y -qq --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1; }
installed_by_us=1
if ! apt_install; then
  note "apt-get could not install it as is; updating the package lists and retrying"
  "${as_root[@]}" apt-get update -qq >/dev/null 2>&1 || true
  apt_install || { cat "$scratch/apt.log" >&2; fail "installing $(basename "$deb") failed"; }
fi
dpkg-query -W -f='${Status}' "$package" | grep -q "install ok installed" ||
  fail "dpkg does not list $package as installed"

dpkg -L "$package" | sort >"$scratch/listed"
for path in "${expected[@]}"; do
  grep -qxF "$path" "$scratch/listed" || fail "dpkg -L does not list $path"
  [ -f "$path" ] || fail "$path is not on disk"
done
[ -x "/usr/bin/$package" ] || fail "/usr/bin/$package is not executable"
[ "$(command -v "$package")" = "/usr/bin/$package" ] || fail "$package is not found on PATH"
[ "$(man -w "$package")" = "/usr/share/man/man1/$package.1.gz" ] ||
  fail "man does not find the manual page of $package"
# The command-line twin runs without any display, as installed.
listing=$(env -u DISPLAY -u WAYLAND_DISPLAY KDR740_VIRTUAL_DEVICES=PKG1 "/usr/bin/$cli" list) ||
  fail "$cli list failed"
grep -qE "^[^ ]+ +PKG1 " <<<"$listing" ||
  fail "$cli list does not show the virtual board: $listing"
env -u DISPLAY -u WAYLAND_DISPLAY KDR740_VIRTUAL_DEVICES=PKG1 \
  "/usr/bin/$cli" send -s PKG1 ping --expect ping >/dev/null || fail "$cli send on a loopback board failed"
note "$cli lists and sends on a virtual board without a display"

desktop=/usr/share/applications/$app_id.desktop
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
else
  note "desktop-file-validate missing (desktop-file-utils); desktop entry not validated"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml" >"$scratch/as.log" ||
    { cat "$scratch/as.log" >&2; fail "appstreamcli rejects the metainfo"; }
else
  note "appstreamcli missing (appstream); metainfo not validated"
fi
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ "$exec_line" = "$menu_command" ] || fail "desktop entry runs '$exec_line', not '$menu_command'"
grep -qxF "Icon=$app_id" "$desktop" || fail "desktop entry does not name the icon $app_id"
note "installed files are in place and valid"

# ---- Start the installed program ---------------------------------------------------------

home="$scratch/home"
mkdir "$home"
printf '[SERIAL]\r\nNO=%s\r\n' "$board" >"$home/SET.INF"
if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
  xvfb-run -a -s "-screen 0 1024x768x24" bash "$self" --window-check "$home" ||
    fail "the installed program did not come up"
else
  # Without a display to look at: it must still be running a few seconds after start.
  note "xvfb-run or xdotool missing; checking the program stays up offscreen instead"
  (cd "$home" && HOME="$home" QT_QPA_PLATFORM=offscreen KDR740_VIRTUAL_DEVICES="$board" \
    exec "/usr/bin/$package" </dev/null) &
  pid=$!
  sleep 5
  kill -0 "$pid" 2>/dev/null || fail "the installed program ended within 5 s"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  note "the program was still running after 5 s"
fi

# ---- Remove and purge --------------------------------------------------------------------

"${as_root[@]}" dpkg -r "$package" >/dev/null
for path in "${expected[@]}"; do
  [ ! -e "$path" ] || fail "$path is still there after dpkg -r"
done
"${as_root[@]}" dpkg -P "$package" >/dev/null
installed_by_us=0
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv "not-installed"; then
  fail "dpkg still knows $package after purging: $(dpkg-query -W -f='${Status}' "$package")"
fi
# Folders the package brought must be gone too, unless another package or other files keep them.
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    dpkg -S "$path" >/dev/null 2>&1 && continue
    [ -n "$(ls -A "$path")" ] && continue
  fi
  fail "$path is left behind after purging"
done <"$scratch/listed"
note "removed and purged; nothing of the package is left"

echo "package-test: PASS"
