#!/usr/bin/env bash
# Fails on an include that points up or sideways between the layers:
#   platform <- stack <- app/device <- app/connect <- app/firmware <- app/ui,
# with sim, cli and the fuzz targets on top of app/firmware (never app/ui).
#   tests/arch/check_includes.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"

# The layers a layer may include, itself first.
declare -A allowed=(
  [platform]="platform"
  [stack]="stack platform"
  [device]="device stack platform"
  [connect]="connect device stack platform"
  [firmware]="firmware connect device stack platform"
  [ui]="ui firmware connect device stack platform"
  [sim]="sim firmware connect device stack platform"
  [cli]="cli firmware connect device stack platform"
  [fuzz]="fuzz sim cli firmware connect device stack platform"
)
# The one include of the stack's from below: the Win32 vocabulary both are written in.
exceptions=" platform:ydstack/types.h "

# The layer a folder of the tree belongs to.
layer_of_dir() {
  case $1 in
    platform/*) echo platform ;;
    stack/*) echo stack ;;
    app/device*) echo device ;;
    app/connect*) echo connect ;;
    app/firmware*) echo firmware ;;
    app/ui*) echo ui ;;
    sim*) echo sim ;;
    cli*) echo cli ;;
    fuzz*) echo fuzz ;;
  esac
}

# The layer an include names: by its folder, or for a bare name by where the file lives.
layer_of_include() {
  local name=$1 here=$2
  case $name in
    platform/*) echo platform; return ;;
    ydstack/*) echo stack; return ;;
    device/*) echo device; return ;;
    connect/*) echo connect; return ;;
    firmware/*) echo firmware; return ;;
    ui/*) echo ui; return ;;
    tvane_version.h) echo platform; return ;;  # generated from platform/src
    records/* | station/* | ops/* | commands/*) echo cli; return ;;  # the tool's own subfolders
    */*) echo unknown; return ;;
  esac
  if [ -e "$here/$name" ]; then layer_of_dir "$here"; return; fi
  for dir in sim cli app/ui fuzz; do
    if [ -e "$dir/$name" ]; then layer_of_dir "$dir"; return; fi
  done
  echo unknown
}

bad=0
while IFS= read -r file; do
  here=$(dirname "$file")
  from=$(layer_of_dir "$here")
  while IFS= read -r line; do
    name=${line#*\"}
    name=${name%%\"*}
    to=$(layer_of_include "$name" "$here")
    case " ${allowed[$from]} " in
      *" $to "*) continue ;;
    esac
    case $exceptions in
      *" $from:$name "*) continue ;;
    esac
    if [ "$to" = unknown ]; then
      echo "$file: #include \"$name\": names no layer's folder" >&2
    else
      echo "$file: #include \"$name\": $from must not include $to" >&2
    fi
    bad=1
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find platform stack app sim cli fuzz -name '*.h' -o -name '*.cpp' | sort)
exit $bad
