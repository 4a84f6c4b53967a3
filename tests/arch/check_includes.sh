#!/usr/bin/env bash
# Fails on an include that points up or sideways between the layers:
#   platform <- stack <- app/device <- app/connect <- app/firmware <- app/ui,
#   platform <- records, label (on nothing of the project),
#   stack <- sim (it shares no line with the program's command object),
#   app/firmware, records, label <- cli (the device operations among it) <- cli/station <- the tvane
#   program (its entry, command line, command table and one file per command), and the fuzz
#   targets over all but app/ui.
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
  [sim]="sim stack platform"
  [records]="records platform"
  [label]="label"
  [cli]="cli records label firmware connect device stack platform"
  [station]="station cli records label firmware connect device stack platform"
  [tvane]="tvane station cli records label firmware connect device stack platform"
  [fuzz]="fuzz tvane station sim cli records label firmware connect device stack platform"
)

# The layer a file or folder of the tree belongs to.
layer_of() {
  case $1 in
    platform/*) echo platform ;;
    stack/*) echo stack ;;
    app/device*) echo device ;;
    app/connect*) echo connect ;;
    app/firmware*) echo firmware ;;
    app/ui*) echo ui ;;
    sim*) echo sim ;;
    records*) echo records ;;
    label*) echo label ;;
    cli/station*) echo station ;;
    cli/main.cpp | cli/tvane.* | cli/cmdline.* | cli/commandtable.* | cli/commands/*) echo tvane ;;
    cli*) echo cli ;;
    fuzz*) echo fuzz ;;
    *) echo unknown ;;
  esac
}

# The layer an include names: by its folder, or for a bare name by where the file lives.
layer_of_include() {
  local name=$1 here=$2
  case $name in
    platform/* | ydstack/platform/*) echo platform; return ;;  # the latter as installed
    ydstack/*) echo stack; return ;;
    device/*) echo device; return ;;
    connect/*) echo connect; return ;;
    firmware/*) echo firmware; return ;;
    ui/*) echo ui; return ;;
    tvane_version.h) echo platform; return ;;  # generated from platform/src
    label/*) echo label; return ;;
    records/* | station/* | ops/* | commands/* | view/*)  # the tool's own subfolders, or the records' library
      if [ -e "cli/$name" ]; then layer_of "cli/$name"; else layer_of "$name"; fi
      return ;;
    */*) echo unknown; return ;;
  esac
  if [ -e "$here/$name" ]; then layer_of "$here/$name"; return; fi
  for dir in sim cli app/ui fuzz; do
    if [ -e "$dir/$name" ]; then layer_of "$dir/$name"; return; fi
  done
  echo unknown
}

bad=0
while IFS= read -r file; do
  here=$(dirname "$file")
  from=$(layer_of "$file")
  while IFS= read -r line; do
    name=${line#*\"}
    name=${name%%\"*}
    to=$(layer_of_include "$name" "$here")
    case " ${allowed[$from]} " in
      *" $to "*) continue ;;
    esac
    if [ "$to" = unknown ]; then
      echo "$file: #include \"$name\": names no layer's folder" >&2
    else
      echo "$file: #include \"$name\": $from must not include $to" >&2
    fi
    bad=1
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(for dir in platform stack app sim records label cli fuzz; do
  [ ! -d "$dir" ] || find "$dir" -name '*.h' -o -name '*.cpp'
done | sort)
exit $bad
