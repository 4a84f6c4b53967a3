#!/usr/bin/env bash
# The installed software as its users get it, from a built tree:
#   - installs into a temporary prefix, moves the tree (so only relative paths can work),
#     and runs the installed tvane against the installed tvane-sim;
#   - builds an outside program against the installed files only, through pkg-config and
#     through find_package(YDStack), and runs both against the simulator's port;
#   - validates the desktop entry, the AppStream data, the manual pages and the completion;
#   - builds the Debian packages, checks their file lists and lintian, and runs tvane from the
#     unpacked packages.
#   tests/install/run.sh BUILD_DIR
# With TVANE_TEST_SYSTEM_INSTALL=1 (as root, on a machine of its own) it also installs the
# packages with apt, runs tvane and man, and purges them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/tvane-install.XXXXXX)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }
export YDSTACK_SETTINGS=$work/settings.ini
export QT_QPA_PLATFORM=offscreen

echo "-- install into a temporary prefix, then move it"
cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/usr"
p=$work/usr
for f in bin/tvane bin/tvane-sim bin/tvane-config lib/libydstack.so.1 include/ydstack/cliser.h \
  include/ydstack/types.h include/ydstack/platform/types.h include/ydstack/platform/serial.h \
  lib/pkgconfig/ydstack.pc \
  lib/cmake/YDStack/YDStackConfig.cmake lib/cmake/YDStack/YDStackConfigVersion.cmake \
  share/man/man1/tvane.1.gz share/man/man1/tvane-sim.1.gz share/man/man1/tvane-config.1.gz \
  share/bash-completion/completions/tvane lib/udev/rules.d/60-tvane.rules \
  share/applications/com.brenvault.TVaneConfig.desktop \
  share/metainfo/com.brenvault.TVaneConfig.metainfo.xml \
  share/icons/hicolor/scalable/apps/com.brenvault.TVaneConfig.svg \
  share/icons/hicolor/48x48/apps/com.brenvault.TVaneConfig.png share/doc/tvane/tvane.md \
  share/doc/tvane/station.md share/doc/tvane/station-profile.schema.json; do
  [ -e "$p/$f" ] || fail "$f is not installed"
done
[ ! -e "$p/include/ydstack/platform/testhooks.h" ] || fail "the test hooks' header is installed"
readelf -d "$p/lib/libydstack.so.1" | grep -q 'SONAME.*\[libydstack.so.1\]' || fail "SONAME"
readelf -d "$p/bin/tvane" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\./lib' || fail "RUNPATH of tvane"

echo "-- every installed header compiles on its own"
for h in "$p"/include/ydstack/*.h "$p"/include/ydstack/platform/*.h; do
  rel=${h#"$p/include/"}
  echo "#include \"$rel\"" | g++ -std=c++20 -fsyntax-only -Wall -x c++ -I"$p/include" \
    -I"$p/include/ydstack" - || fail "$rel does not compile on its own"
done

echo "-- the installed simulator and tvane"
"$p/bin/tvane-sim" --no-test-port >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 300); do grep -q "serving COM" "$work/sim.out" && break; sleep 0.1; done
com=$(sed -n 's/^tvane-sim: serving \(COM[0-9]*\).*/\1/p' "$work/sim.out")
[ -n "$com" ] || fail "the simulator did not start: $(cat "$work/sim.out")"
"$p/bin/tvane" -p "$com" status >"$work/status.out" || fail "tvane status: $(cat "$work/status.out")"

echo "-- outside programs against the installed files only"
pc_flags=$(PKG_CONFIG_PATH=$p/lib/pkgconfig pkg-config --cflags --libs ydstack)
# shellcheck disable=SC2086
g++ -std=c++20 -Wall -o "$work/identity_pc" "$here/identity.cpp" $pc_flags -Wl,-rpath,"$p/lib"
cmake -S "$here/find_package" -B "$work/fp" -G Ninja -DCMAKE_PREFIX_PATH="$p" >/dev/null
cmake --build "$work/fp" >/dev/null
for prog in "$work/identity_pc" "$work/fp/identity_cmake"; do
  out=$("$prog" "$com") || fail "$prog exited $?"
  [[ $out == "identity: "*" firmware 1.0" ]] || fail "$prog printed '$out'"
  echo "$(basename "$prog"): $out"
done

echo "-- completion, manual pages, desktop entry, AppStream data"
completed=$(PATH=$p/bin:$PATH bash -c '
  source /usr/share/bash-completion/bash_completion
  source "$1/share/bash-completion/completions/tvane"
  run() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
          COMPREPLY=(); _tvane; echo "${COMPREPLY[*]}"; }
  run tvane st; run tvane config ""; run tvane -p ""; run tvane scan --t' _ "$p")
expected=$(printf 'status station\nshow export import set\n%s\n--timeout' "$com")
[ "$completed" = "$expected" ] || [ "$completed" = "$(printf 'status station\nshow export import set\nCOM1 %s\n--timeout' "$com")" ] ||
  fail "completion gave: $completed"
for page in tvane tvane-sim tvane-config; do
  zcat "$p/share/man/man1/$page.1.gz" | grep -q "^\.TH ${page^^} \"1\"" || fail "man page $page"
done
desktop-file-validate "$p/share/applications/com.brenvault.TVaneConfig.desktop"
appstreamcli validate --no-net --pedantic \
  "$p/share/metainfo/com.brenvault.TVaneConfig.metainfo.xml" >/dev/null

kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=

echo "-- Debian packages"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
shopt -s nullglob
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -eq 4 ] || fail "expected 4 packages, got: ${debs[*]}"
declare -A want=(
  [libydstack1]="/usr/lib/libydstack.so.1 /usr/lib/libydstack.so.1.1.0 /usr/share/doc/libydstack1/copyright"
  [libydstack-dev]="/usr/lib/libydstack.so /usr/include/ydstack/rs232.h /usr/lib/pkgconfig/ydstack.pc /usr/lib/cmake/YDStack/YDStackConfig.cmake"
  [tvane]="/usr/bin/tvane /usr/bin/tvane-sim /usr/share/man/man1/tvane.1.gz /usr/share/bash-completion/completions/tvane /usr/lib/udev/rules.d/60-tvane.rules /usr/share/doc/tvane/copyright"
  [tvane-config]="/usr/bin/tvane-config /usr/share/applications/com.brenvault.TVaneConfig.desktop /usr/share/metainfo/com.brenvault.TVaneConfig.metainfo.xml /usr/share/icons/hicolor/scalable/apps/com.brenvault.TVaneConfig.svg"
)
for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  [ -n "${want[$name]:-}" ] || fail "unexpected package $name"
  list=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
  for f in ${want[$name]}; do
    grep -qx "$f" <<<"$list" || fail "$name lacks $f"
  done
  if [ "$name" != libydstack1 ] && grep -q '^/usr/lib/libydstack\.so\.1' <<<"$list"; then
    fail "$name ships the library too"
  fi
  dpkg-deb -f "$deb" Architecture Maintainer Depends | sed "s/^/$name: /"
  lintian --fail-on error "$deb" | sed 's/^/  /'
done

echo "-- tvane from the unpacked packages"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/root"; done
"$work/root/usr/bin/tvane" ports >/dev/null || fail "the packaged tvane does not run"

# On a machine of its own (a CI container, as root): install the packages for real, use them,
# and remove them again; nothing of them may stay behind.
if [ "${TVANE_TEST_SYSTEM_INSTALL:-0}" = 1 ]; then
  echo "-- apt install, use and purge the packages"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" >/dev/null
  tvane ports >/dev/null || fail "the installed tvane does not run"
  man -w tvane >/dev/null || fail "man tvane"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tvane-config tvane libydstack-dev \
    libydstack1 >/dev/null
  left=$(ls /usr/bin/tvane* /usr/lib/libydstack* /usr/lib/udev/rules.d/60-tvane.rules 2>/dev/null || true)
  [ -z "$left" ] || fail "left behind after purge: $left"
fi
echo "install test passed"
