#!/usr/bin/env bash
# Compares the dynamic symbols a library defines with the committed list, so that the ABI
# changes only on purpose. With --update it rewrites the list instead.
#   check_exports.sh LIBRARY LIST [--update]
set -euo pipefail
lib=$1 list=$2
actual=$(nm -D --defined-only "$lib" | awk '{ print $2, $3 }' | LC_ALL=C sort -u)
if [ "${3:-}" = --update ]; then
  printf '%s\n' "$actual" >"$list"
  echo "wrote $(wc -l <"$list") symbols to $list"
  exit 0
fi
if diff_out=$(diff <(LC_ALL=C sort -u "$list") <(printf '%s\n' "$actual")); then
  echo "$(printf '%s\n' "$actual" | wc -l) exported symbols, as listed"
  exit 0
fi
echo "the exported symbols of $lib differ from $list (< listed only, > exported only):"
printf '%s\n' "$diff_out" | grep '^[<>]' | while read -r side type name; do
  echo "$side $type $(printf '%s' "$name" | c++filt)"
done
echo "if the change is meant: $0 $lib $list --update"
exit 1
