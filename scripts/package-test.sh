#!/usr/bin/env bash
# Builds the two Debian packages from a Release build folder and checks what each holds and
# needs: kdr740-fifo (the command line) must need no display library and no font. Installs the
# command line's package alone and runs it without a display, then the window's package and
# starts the installed program from its menu command on a virtual board until its window is
# up; then removes and purges both and checks that nothing of them is left.
# Usage: package-test.sh [BUILD_DIR]   (without one, a Release build is configured here)
# Installing needs root or sudo; without either only the packages themselves are checked.
set -euo pipefail

readonly package=kdr740-fifo-term
readonly cli=kdr740-fifo
readonly app_id=io.github.kdr740.FifoTerm
readonly window_title='KDR-740-FIFO-Term V1.1'
readonly menu_command='sh -c "cd && exec kdr740-fifo-term"'
readonly board=PKG0001
# What the command line's package must not bring: display libraries, the window toolkit, fonts.
readonly display_packages='^(libqt6gui|libqt6widgets|libqt6opengl|libqt6dbus|libx11|libxcb|libxkb|libxext|libxrender|libgl1|libglx|libegl|libopengl|libwayland|libfontconfig|libfreetype|fontconfig|fonts-|x11-common|xkb-data)'
readonly display_libraries='^(libQt6Gui|libQt6Widgets|libQt6OpenGL|libX11|libxcb|libxkbcommon|libGL|libGLX|libEGL|libOpenGL|libwayland|libfontconfig|libfreetype)\.'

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
installed_by_us=()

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
  # The window's package first: it depends on the command line's.
  for p in "$package" "$cli"; do
    case " ${installed_by_us[*]-} " in
      *" $p "*) "${as_root[@]}" dpkg -P "$p" >/dev/null 2>&1 || true ;;
    esac
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'echo "package-test: FAIL: command at line $LINENO failed" >&2' ERR

cache_value() { # name -> value from the build folder's CMake cache
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

# ---- Build the packages ------------------------------------------------------------------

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
declare -A deb=()
for file in "$scratch/out/"*.deb; do
  [ -f "$file" ] || continue
  deb[$(dpkg-deb -f "$file" Package)]=$file
done
[ ${#deb[@]} -eq 2 ] && [ -n "${deb[$cli]-}" ] && [ -n "${deb[$package]-}" ] ||
  fail "cpack did not make the two packages $cli and $package: $(ls "$scratch/out")"
for p in "$cli" "$package"; do
  note "built $(basename "${deb[$p]}") ($(stat -c %s "${deb[$p]}") bytes)"
done

# ---- What each package holds -------------------------------------------------------------

cli_files=(
  "/usr/bin/$cli"
  "/usr/share/doc/$cli/copyright"
  "/usr/share/doc/$cli/changelog.gz"
  "/usr/share/man/man1/$cli.1.gz"
  "/usr/share/bash-completion/completions/$cli"
)
term_files=(
  "/usr/bin/$package"
  "/usr/share/applications/$app_id.desktop"
  "/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  "/usr/share/icons/hicolor/128x128/apps/$app_id.png"
  "/usr/share/metainfo/$app_id.metainfo.xml"
  "/usr/share/doc/$package/copyright"
  "/usr/share/doc/$package/changelog.gz"
  "/usr/share/man/man1/$package.1.gz"
)
contents() { # package -> its files, one a line
  dpkg-deb -c "${deb[$1]}" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort
}
contents "$cli" >"$scratch/cli.files"
contents "$package" >"$scratch/term.files"
udev_rules=$(grep -E '/udev/rules\.d/60-kdr740-fifo-term\.rules$' "$scratch/cli.files" || true)
if [ -f "$source_dir/packaging/udev/60-kdr740-fifo-term.rules" ]; then
  [ -n "$udev_rules" ] || fail "$cli lacks the udev rules"
  cli_files+=("$udev_rules")
else
  note "no packaging/udev/60-kdr740-fifo-term.rules in the sources; udev rules not checked"
fi
holds_exactly() { # package, file list, expected paths...
  local name=$1 list=$2 path unexpected
  shift 2
  for path in "$@"; do
    grep -qxF "$path" "$list" || fail "$name lacks $path"
  done
  unexpected=$(grep -vxF -f <(printf '%s\n' "$@") "$list" || true)
  [ -z "$unexpected" ] || fail "$name holds files nobody expects: $unexpected"
}
holds_exactly "$cli" "$scratch/cli.files" "${cli_files[@]}"
holds_exactly "$package" "$scratch/term.files" "${term_files[@]}"

field() { dpkg-deb -f "${deb[$1]}" "$2"; }
has_depends() { # package, needed...
  local name=$1 depends need
  depends=$(field "$name" Depends)
  shift
  for need in "$@"; do
    case ", $depends," in
      *", $need"[\ ,]*) ;;
      *) fail "$name's Depends lacks $need: $depends" ;;
    esac
  done
}
for p in "$cli" "$package"; do
  [ "$(field "$p" Version)" = "$version" ] || fail "$p version $(field "$p" Version), project $version"
done
has_depends "$cli" libqt6core6 libftdi1-2 libusb-1.0-0
has_depends "$package" "$cli (= $version)" libqt6widgets6 'fonts-noto-cjk | fonts-ipafont-gothic'
cli_depends=$(field "$cli" Depends)
if tr ',|' '\n\n' <<<"$cli_depends" | sed 's/^ *//; s/[ (].*//' | grep -qE "$display_packages"; then
  fail "$cli depends on a display library or a font: $cli_depends"
fi
note "$cli depends on: $cli_depends"
note "$package depends on: $(field "$package" Depends)"

# The command line's binary asks for no display library itself...
dpkg-deb --fsys-tarfile "${deb[$cli]}" | tar -xO "./usr/bin/$cli" >"$scratch/cli.bin"
needed=$(readelf -d "$scratch/cli.bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf finds no libraries in $cli"
if grep -E "$display_libraries" <<<"$needed"; then
  fail "$cli links display libraries"
fi
# ...and nothing its package depends on brings one, however deep (from the package lists).
read -ra depends_names <<<"$(tr ',|' '\n\n' <<<"$cli_depends" | sed 's/^ *//; s/[ (].*//' | sort -u | tr '\n' ' ')"
if apt-cache show "${depends_names[@]}" >/dev/null 2>&1; then
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "${depends_names[@]}" |
    sed -n 's/^ *\(Pre\)\{0,1\}Depends: //p; /^[^ ]/p' | tr -d '<>' | sort -u >"$scratch/closure"
  brought=$(grep -E "$display_packages" "$scratch/closure" || true)
  [ -z "$brought" ] || fail "installing $cli would bring: $(echo $brought)"
  note "$cli's dependencies ($(wc -l <"$scratch/closure") packages in all) bring no display library or font"
else
  note "SKIP the dependency closure of $cli: the package lists do not know its dependencies"
fi

# Debian's own checks: any error or warning fails (info and pedantic notes may stay).
command -v lintian >/dev/null || fail "lintian is missing (scripts/deps.sh installs it)"
for p in "$cli" "$package"; do
  lintian --fail-on error,warning "${deb[$p]}" >"$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log" >&2; fail "lintian reports errors or warnings for $p"; }
done
note "lintian: no errors or warnings in either package"
# The manual pages render without a complaint from man or groff.
for p in "$cli" "$package"; do
  dpkg-deb --fsys-tarfile "${deb[$p]}" | tar -xO "./usr/share/man/man1/$p.1.gz" >"$scratch/page.1.gz"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$scratch/page.1.gz" >"$scratch/page.txt" \
    2>"$scratch/man.log" || { cat "$scratch/man.log" >&2; fail "man cannot render $p.1"; }
  [ ! -s "$scratch/man.log" ] || { cat "$scratch/man.log" >&2; fail "$p.1 has warnings"; }
  grep -q "KDR740_VIRTUAL_DEVICES" "$scratch/page.txt" || fail "$p.1 lacks its text"
done
# The completion script is valid bash.
dpkg-deb --fsys-tarfile "${deb[$cli]}" | tar -xO "./usr/share/bash-completion/completions/$cli" >"$scratch/completion"
bash -n "$scratch/completion" || fail "the bash completion of $cli does not parse"

if [ "$can_install" -eq 0 ]; then
  note "SKIP install/start/remove: needs root or password-less sudo"
  echo "package-test: PASS (packages checked; not installed)"
  exit 0
fi

# ---- Install the command line alone --------------------------------------------------------

for p in "$package" "$cli"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    note "$p was installed before; it is purged now and at the end"
    "${as_root[@]}" dpkg -P "$p" >/dev/null
  fi
done
# apt resolves missing dependencies; it reads the file as its own user, so let it in.
chmod 755 "$scratch" "$scratch/out"
export DEBIAN_FRONTEND=noninteractive
apt_install() { # .deb
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "$1" >"$scratch/apt.log" 2>&1
}
install_deb() { # package
  installed_by_us+=("$1")
  if ! apt_install "${deb[$1]}"; then
    note "apt-get could not install $1 as is; updating the package lists and retrying"
    "${as_root[@]}" apt-get update -qq >/dev/null 2>&1 || true
    apt_install "${deb[$1]}" || { cat "$scratch/apt.log" >&2; fail "installing $1 failed"; }
  fi
  dpkg-query -W -f='${Status}' "$1" | grep -q "install ok installed" ||
    fail "dpkg does not list $1 as installed"
}
is_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }
on_disk() { # package, paths...
  local name=$1 path
  shift
  dpkg -L "$name" | sort >"$scratch/listed.$name"
  for path in "$@"; do
    grep -qxF "$path" "$scratch/listed.$name" || fail "dpkg -L $name does not list $path"
    [ -f "$path" ] || fail "$path is not on disk"
  done
}
# The command line as a headless bench runs it: no display, no platform plugin asked for.
headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
cli_works() {
  local boards="PKG1;PKG2,pattern=counter8,rate=100,count=20000" listing
  listing=$(headless KDR740_VIRTUAL_DEVICES="$boards" "/usr/bin/$cli" list) ||
    fail "$cli list failed"
  grep -qE "^[^ ]+ +PKG1 " <<<"$listing" ||
    fail "$cli list does not show the virtual board: $listing"
  headless KDR740_VIRTUAL_DEVICES="$boards" "/usr/bin/$cli" send -s PKG1 ping --expect ping \
    >/dev/null || fail "$cli send on a loopback board failed"
  headless KDR740_VIRTUAL_DEVICES="$boards" "/usr/bin/$cli" check -s PKG2 --pattern counter8 \
    --bytes 20000 --json >"$scratch/check.json" || fail "$cli check on a pattern board failed"
  grep -q '"verdict":"pass"' "$scratch/check.json" || fail "$cli check did not pass: $(cat "$scratch/check.json")"
}

install_deb "$cli"
! is_installed "$package" || fail "installing $cli brought $package"
on_disk "$cli" "${cli_files[@]}"
[ "$(command -v "$cli")" = "/usr/bin/$cli" ] || fail "$cli is not found on PATH"
[ "$(man -w "$cli")" = "/usr/share/man/man1/$cli.1.gz" ] || fail "man does not find $cli(1)"
resolved=$(ldd "/usr/bin/$cli")
! grep -q "not found" <<<"$resolved" || fail "$cli misses libraries: $resolved"
if awk '{ print $1 }' <<<"$resolved" | grep -E "$display_libraries"; then
  fail "the installed $cli loads display libraries"
fi
cli_works
note "$cli alone: installed, loads no display library, lists, sends and checks without a display"

# ---- Install the window ------------------------------------------------------------------

install_deb "$package"
on_disk "$package" "${term_files[@]}"
[ -x "/usr/bin/$package" ] || fail "/usr/bin/$package is not executable"
[ "$(command -v "$package")" = "/usr/bin/$package" ] || fail "$package is not found on PATH"
[ "$(man -w "$package")" = "/usr/share/man/man1/$package.1.gz" ] ||
  fail "man does not find the manual page of $package"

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

gone() { # list file
  local path
  while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    if [ -d "$path" ] && [ ! -L "$path" ]; then
      dpkg -S "$path" >/dev/null 2>&1 && continue
      [ -n "$(ls -A "$path")" ] && continue
    fi
    fail "$path is left behind after purging"
  done <"$1"
}
# The window goes; the command line, its rules and its completion stay and still work.
"${as_root[@]}" dpkg -P "$package" >/dev/null
for path in "${term_files[@]}"; do
  [ ! -e "$path" ] || fail "$path is still there after purging $package"
done
on_disk "$cli" "${cli_files[@]}"
cli_works
gone "$scratch/listed.$package"
"${as_root[@]}" dpkg -P "$cli" >/dev/null
installed_by_us=()
for p in "$cli" "$package"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qv "not-installed"; then
    fail "dpkg still knows $p after purging: $(dpkg-query -W -f='${Status}' "$p")"
  fi
done
gone "$scratch/listed.$cli"
note "removed and purged, the window first; nothing of either package is left"

echo "package-test: PASS"
