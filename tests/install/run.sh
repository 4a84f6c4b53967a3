#!/usr/bin/env bash
# The installed software as its users get it, from a built tree:
#   - installs into a temporary prefix, moves the tree (so only relative paths can work),
#     and runs the installed tvane against the installed tvane-sim;
#   - builds an outside program against the installed files only, through pkg-config and
#     through find_package(YDStack), and runs both against the simulator's port;
#   - validates the desktop entry, the AppStream data, the manual pages and the completion;
#   - builds the Debian packages with dpkg-buildpackage (scripts/build-debs, into
#     BUILD_DIR/packages), checks their files, dependencies, symbols, run paths and lintian, and
#     runs the programs and the outside program from the unpacked packages.
#   tests/install/run.sh BUILD_DIR
# With TVANE_TEST_SYSTEM_INSTALL=1 (as root, on a machine of its own) it also installs the
# packages with apt, uses them, removes and purges them, and checks that nothing stays behind.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/tvane-install.XXXXXX)
sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  sim_pid=
}
cleanup() {
  stop_sim
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }
export YDSTACK_SETTINGS=$work/settings.ini
export QT_QPA_PLATFORM=offscreen

# start_sim DIR: runs DIR/tvane-sim and sets com to the port it serves.
start_sim() {
  "$1/tvane-sim" --no-test-port >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 300); do grep -q "serving COM" "$work/sim.out" && break; sleep 0.1; done
  com=$(sed -n 's/^tvane-sim: serving \(COM[0-9]*\).*/\1/p' "$work/sim.out")
  [ -n "$com" ] || fail "$1/tvane-sim did not start: $(cat "$work/sim.out")"
}

# outside_programs NAME PKG_CONFIG_FLAGS CMAKE_ARGS...: builds identity.cpp with the flags
# pkg-config gave and through find_package(YDStack), and runs both against the simulator.
outside_programs() {
  local name=$1 flags=$2
  shift 2
  # shellcheck disable=SC2086
  g++ -std=c++20 -Wall -o "$work/${name}_pc" "$here/identity.cpp" $flags
  cmake -S "$here/find_package" -B "$work/${name}_fp" -G Ninja "$@" >/dev/null
  cmake --build "$work/${name}_fp" >/dev/null
  local how prog out
  for how in pkg-config find_package; do
    prog=$work/${name}_pc
    [ $how = pkg-config ] || prog=$work/${name}_fp/identity_cmake
    out=$("$prog" "$com") || fail "$name, $how: the outside program exited $?"
    [[ $out == "identity: "*" firmware 1.0" ]] || fail "$name, $how: the outside program printed '$out'"
    echo "$name, $how: $out"
  done
}

echo "-- install into a temporary prefix, then move it"
cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/usr"
p=$work/usr
for f in bin/tvane bin/tvane-sim bin/tvane-config lib/libydstack.so.1 include/ydstack/cliser.h \
  include/ydstack/types.h include/ydstack/platform/types.h include/ydstack/platform/serial.h \
  lib/pkgconfig/ydstack.pc \
  lib/cmake/YDStack/YDStackConfig.cmake lib/cmake/YDStack/YDStackConfigVersion.cmake \
  share/man/man1/tvane.1.gz share/man/man1/tvane-sim.1.gz share/man/man1/tvane-config.1.gz \
  share/man/man5/tvane-station.5.gz \
  share/bash-completion/completions/tvane share/bash-completion/completions/tvane-sim \
  share/zsh/vendor-completions/_tvane share/zsh/vendor-completions/_tvane-sim \
  share/fish/vendor_completions.d/tvane.fish share/fish/vendor_completions.d/tvane-sim.fish \
  lib/udev/rules.d/60-tvane.rules \
  share/applications/com.brenvault.TVaneConfig.desktop \
  share/metainfo/com.brenvault.TVaneConfig.metainfo.xml \
  share/icons/hicolor/scalable/apps/com.brenvault.TVaneConfig.svg \
  share/icons/hicolor/48x48/apps/com.brenvault.TVaneConfig.png share/doc/tvane/tvane.md \
  share/doc/tvane/station.md share/doc/tvane/station-profile.schema.json; do
  [ -e "$p/$f" ] || fail "$f is not installed"
done
[ ! -e "$p/include/ydstack/platform/testhooks.h" ] || fail "the test hooks' header is installed"
# The guides refer to each other by file name: each one they name is installed beside them
# (the pages for the project's own developers, who have the tree, excepted).
for doc in "$p"/share/doc/tvane/*.md; do
  [ "$(basename "$doc")" != README.md ] || continue  # the project's own page, for developers too
  for ref in $(grep -o '[A-Za-z0-9_-]*\.md' "$doc" | sort -u); do
    case $ref in performance.md | extending.md) continue ;; esac
    [ -e "$src/docs/$ref" ] || continue
    [ -e "$p/share/doc/tvane/$ref" ] || fail "$(basename "$doc") refers to $ref, which is not installed"
  done
done
readelf -d "$p/lib/libydstack.so.1" | grep -q 'SONAME.*\[libydstack.so.1\]' || fail "SONAME"
readelf -d "$p/bin/tvane" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\./lib' || fail "RUNPATH of tvane"

echo "-- the installed headers: each compiles on its own from the include root alone, and names"
echo "   the others by their installed path"
for h in "$p"/include/ydstack/*.h "$p"/include/ydstack/platform/*.h; do
  rel=${h#"$p/include/"}
  echo "#include <$rel>" | g++ -std=c++20 -fsyntax-only -Wall -x c++ -I"$p/include" - ||
    fail "$rel does not compile on its own"
  if bad=$(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$h" | grep -v '"ydstack/'); then
    fail "$rel includes by a path users do not have: $bad"
  fi
done

echo "-- the installed simulator and tvane"
start_sim "$p/bin"
"$p/bin/tvane" -p "$com" status >"$work/status.out" || fail "tvane status: $(cat "$work/status.out")"

echo "-- outside programs against the installed files only"
pc_cflags=$(PKG_CONFIG_PATH=$p/lib/pkgconfig pkg-config --cflags ydstack | sed 's/ *$//')
[ "$pc_cflags" = "-I$p/lib/pkgconfig/../../include" ] ||
  fail "pkg-config --cflags of the moved tree gave '$pc_cflags', not its include root alone"
outside_programs tree "$(PKG_CONFIG_PATH=$p/lib/pkgconfig pkg-config --cflags --libs ydstack) \
  -Wl,-rpath,$p/lib" -DCMAKE_PREFIX_PATH="$p"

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
if command -v fish >/dev/null; then
  completed=$(PATH=$p/bin:$PATH fish -c 'source $argv[1]; complete -C "tvane config set --v"' \
    "$p/share/fish/vendor_completions.d/tvane.fish" | cut -f1)
  [ "$completed" = "$(printf -- '--verbose\n--verify\n--version')" ] ||
    fail "fish completion gave: $completed"
fi
for page in tvane.1 tvane-sim.1 tvane-config.1 tvane-station.5; do
  zcat "$p/share/man/man${page##*.}/$page.gz" | grep -q "^\.TH \"${page%.*}\" \"${page##*.}\"" ||
    fail "man page $page"
  # Laid out without a warning from man's formatter.
  warnings=$(zcat "$p/share/man/man${page##*.}/$page.gz" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "man page $page: $warnings"
done
desktop-file-validate "$p/share/applications/com.brenvault.TVaneConfig.desktop"
appstreamcli validate --no-net --pedantic \
  "$p/share/metainfo/com.brenvault.TVaneConfig.metainfo.xml" >/dev/null
stop_sim

echo "-- Debian packages (dpkg-buildpackage from a copy of the tree)"
started=$SECONDS
DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=${JOBS:-$(nproc)}" \
  "$src/scripts/build-debs" "$build/packages" >"$work/debs.log" 2>&1 ||
  { tail -40 "$work/debs.log" >&2; fail "dpkg-buildpackage failed"; }
echo "built in $((SECONDS - started)) s"
shopt -s nullglob
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -eq 4 ] || fail "expected 4 packages, got: ${debs[*]}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
declare -A want=(
  [libydstack1]="/usr/lib/$ma/libydstack.so.1 /usr/lib/$ma/libydstack.so.$version /usr/share/doc/libydstack1/copyright"
  [libydstack-dev]="/usr/lib/$ma/libydstack.so /usr/include/ydstack/rs232.h /usr/include/ydstack/platform/serial.h /usr/lib/$ma/pkgconfig/ydstack.pc /usr/lib/$ma/cmake/YDStack/YDStackConfig.cmake"
  [tvane]="/usr/bin/tvane /usr/bin/tvane-sim /usr/share/man/man1/tvane.1.gz /usr/share/man/man1/tvane-sim.1.gz /usr/share/man/man5/tvane-station.5.gz /usr/share/bash-completion/completions/tvane /usr/share/bash-completion/completions/tvane-sim /usr/share/zsh/vendor-completions/_tvane /usr/share/fish/vendor_completions.d/tvane.fish /usr/lib/udev/rules.d/60-tvane.rules /usr/share/doc/tvane/tvane.md /usr/share/doc/tvane/simulator.md /usr/share/doc/tvane/records.md /usr/share/doc/tvane/line-view.md /usr/share/doc/tvane/copyright /lib/systemd/system/tvane-line-view.service"
  [tvane-config]="/usr/bin/tvane-config /usr/share/man/man1/tvane-config.1.gz /usr/share/applications/com.brenvault.TVaneConfig.desktop /usr/share/metainfo/com.brenvault.TVaneConfig.metainfo.xml /usr/share/icons/hicolor/scalable/apps/com.brenvault.TVaneConfig.svg /usr/share/icons/hicolor/48x48/apps/com.brenvault.TVaneConfig.png"
)
for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  [ -n "${want[$name]:-}" ] || fail "unexpected package $name"
  [[ $(dpkg-deb -f "$deb" Version) == "$version"-* ]] ||
    fail "$name is version $(dpkg-deb -f "$deb" Version), the project $version (debian/changelog)"
  list=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
  printf '%s\n' "$list" >"$work/$name.files"
  for f in ${want[$name]}; do
    grep -qx "$f" <<<"$list" || fail "$name lacks $f"
  done
  if [ "$name" != libydstack1 ] && grep -q 'libydstack\.so\.1' <<<"$list"; then
    fail "$name ships the library too"
  fi
  depends=$(dpkg-deb -f "$deb" Depends)
  # The programs follow the library's symbols file: any later libydstack1 will do.
  case $name in tvane | tvane-config)
    [[ $depends == *"libydstack1 (>= $version)"* ]] || fail "$name depends: $depends" ;;
  esac
  echo "$name $(dpkg-deb -f "$deb" Version), $(stat -c %s "$deb") bytes: $depends"
done

# The line view's service is shipped, but neither enabled nor started by the package: the only
# enabling is debhelper's keeping of a site's own choice on an upgrade ("debian-installed":
# an earlier version was there, "was-enabled": the site had turned it on), never a first install.
postinst=$(dpkg-deb --ctrl-tarfile "$build"/packages/tvane_*.deb | tar -xOf - ./postinst 2>/dev/null || true)
! grep -qE 'deb-systemd-invoke (start|restart)' <<<"$postinst" ||
  fail "installing tvane starts tvane-line-view"
awk '/deb-systemd-helper debian-installed .tvane-line-view/ { kept = 1 }
     /deb-systemd-helper enable .tvane-line-view/ && !kept { bad = 1 }
     END { exit bad }' <<<"$postinst" ||
  fail "installing tvane enables tvane-line-view on a first install"

echo "-- lintian"
lintian --pedantic -I --fail-on error,warning "${debs[@]}" | tee "$work/lintian.out" |
  sed 's/^/  /' || fail "lintian reports errors or warnings"
! grep -q 'hardening-' "$work/lintian.out" || fail "the programs lack Debian's hardening flags"

echo "-- the unpacked packages: symbols, run paths, the programs, an outside program"
root=$work/root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
dpkg-deb --ctrl-tarfile "$build"/packages/libydstack1_*.deb | tar -xOf - ./symbols >"$work/symbols"
diff <(grep -v '^#' "$src/debian/libydstack1.symbols") "$work/symbols" >/dev/null ||
  fail "the package's symbols file differs from debian/libydstack1.symbols"
for f in "$root"/usr/bin/* "$root/usr/lib/$ma"/libydstack.so.*.*; do
  dyn=$(readelf -d "$f")
  ! grep -qE 'RPATH|RUNPATH' <<<"$dyn" || fail "$f has a run path: $(grep -E 'RPATH|RUNPATH' <<<"$dyn")"
  grep -q 'BIND_NOW' <<<"$dyn" || fail "$f is not linked with -z now"
done
pc=$root/usr/lib/$ma/pkgconfig/ydstack.pc
! grep -q pcfiledir "$pc" || fail "the packaged ydstack.pc derives its prefix: $(cat "$pc")"
pc_out=$(PKG_CONFIG_LIBDIR=$(dirname "$pc") pkg-config --cflags --libs ydstack | sed 's/ *$//')
[ "$pc_out" = "-lydstack" ] || fail "the packaged ydstack.pc gives '$pc_out', not just -lydstack"
export LD_LIBRARY_PATH=$root/usr/lib/$ma
"$root/usr/bin/tvane" --version | grep -qx "tvane $version (YDStack $version)" ||
  fail "the packaged tvane --version: $("$root/usr/bin/tvane" --version)"
start_sim "$root/usr/bin"
"$root/usr/bin/tvane" -p "$com" status >/dev/null || fail "the packaged tvane status"
outside_programs deb "-I$root/usr/include -L$root/usr/lib/$ma -lydstack" \
  -DCMAKE_PREFIX_PATH="$root/usr"
stop_sim
unset LD_LIBRARY_PATH

# On a machine of its own (a CI container, as root): install the packages for real, use them as
# a user would, remove them (nothing may stay in state "rc") and purge them (nothing may stay).
if [ "${TVANE_TEST_SYSTEM_INSTALL:-0}" = 1 ]; then
  echo "-- apt install, use, remove and purge the packages"
  pkgs=(tvane-config tvane libydstack-dev libydstack1)
  for pkg in "${pkgs[@]}"; do
    ! dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null | grep -q '^[a-z]i' ||
      fail "$pkg is installed already: the system install needs a machine without it"
  done
  # apt reads the packages as its own user, which a 0700 build folder would keep out.
  mkdir -m 755 "$work/apt"
  install -m 644 "${debs[@]}" "$work/apt/"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$work"/apt/*.deb >/dev/null
  tvane --version | grep -qx "tvane $version (YDStack $version)" || fail "the installed tvane --version"
  tvane ports >/dev/null || fail "the installed tvane does not run"
  man -w tvane >/dev/null || fail "man tvane"
  pc_cflags=$(pkg-config --cflags ydstack | sed 's/ *$//')
  [ -z "$pc_cflags" ] || fail "pkg-config --cflags ydstack of the installed package: $pc_cflags"
  start_sim /usr/bin
  outside_programs system "$(pkg-config --cflags --libs ydstack)"
  stop_sim
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "${pkgs[@]}" >/dev/null
  left=$(dpkg -l | grep -iE 'ydstack|tvane' || true)
  [ -z "$left" ] || fail "left after apt remove: $left"
  # Once removed, the packages are gone from dpkg's database, so apt no longer knows them: that
  # is the one complaint its purge may make.
  if ! out=$(DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${pkgs[@]}" 2>&1); then
    ! grep -v '^E: Unable to locate package' <<<"$out" | grep -q . || fail "apt purge: $out"
  fi
  left=$(dpkg -l | grep -iE 'ydstack|tvane' || true)
  [ -z "$left" ] || fail "left after apt purge: $left"
  left=$(cat "$work"/*.files | while read -r f; do
    if [ -e "$f" ] && [ ! -d "$f" ]; then echo "$f"; fi
  done)
  left+=$(ls -d /usr/include/ydstack "/usr/lib/$ma/cmake/YDStack" /usr/share/doc/tvane* \
    /usr/share/doc/libydstack* 2>/dev/null || true)
  [ -z "$left" ] || fail "left behind on the disk: $left"
fi
echo "install test passed"
