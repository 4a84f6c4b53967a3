#!/usr/bin/env bash
# Keeps the Debian symbols file of libydstack1 (it gives the library's users their minimum
# version) in step with the committed export list: fails when the two name different symbols or
# the file names the wrong library. With --update it rewrites the symbols file from the list: a
# symbol keeps the version it has there, a new one gets the packages' upstream version.
#   debian_symbols.sh LIST SYMBOLS [--update]
set -euo pipefail
list=$1 symbols=$2
header='libydstack.so.1 libydstack1 #MINVER#'

listed() { awk '{ print $2 }' "$list" | LC_ALL=C sort -u; }
in_symbols() { sed -n 's/^ \([^@ ]*\)@Base .*/\1/p' "$symbols" | LC_ALL=C sort -u; }

if [ "${3:-}" = --update ]; then
  changelog=$(dirname "$symbols")/changelog
  version=$(dpkg-parsechangelog -l "$changelog" -S Version | sed 's/-[^-]*$//')
  declare -A known=()
  if [ -e "$symbols" ]; then
    while read -r name ver; do known[$name]=$ver; done < <(sed -n 's/^ \([^@ ]*\)@Base \(.*\)/\1 \2/p' "$symbols")
  fi
  {
    echo "# The symbols libydstack.so.1 exports, each with the first version that had it; made from"
    echo "# tests/abi/libydstack.symbols by tests/abi/debian_symbols.sh --update."
    echo "$header"
    echo "* Build-Depends-Package: libydstack-dev"
    listed | while read -r name; do echo " $name@Base ${known[$name]:-$version}"; done
  } >"$symbols.new"
  mv "$symbols.new" "$symbols"
  echo "wrote $(in_symbols | wc -l) symbols to $symbols"
  exit 0
fi

grep -qxF "$header" "$symbols" || { echo "$symbols does not start the library with: $header"; exit 1; }
if diff_out=$(diff <(listed) <(in_symbols)); then
  echo "$(listed | wc -l) symbols, as in $list"
  exit 0
fi
echo "$symbols and $list name different symbols (< the list only, > the symbols file only):"
printf '%s\n' "$diff_out" | grep '^[<>]' | while read -r side name; do
  echo "$side $(printf '%s' "$name" | c++filt)"
done
echo "if the list is right: $0 $list $symbols --update"
exit 1
