#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from .clang-format, naming each file and its first
# differing lines. The files are git's tracked ones (a clone), else every .cpp and .h outside the
# build folders. Another major version of clang-format formats differently: the check is skipped
# then (exit 77), as it is when clang-format is missing.
#   tests/arch/check_format.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"

FORMAT=${CLANG_FORMAT:-clang-format}
WANT_MAJOR=14  # Debian 12's, which scripts/bootstrap installs
if ! command -v "$FORMAT" >/dev/null 2>&1; then
    echo "SKIPPED: $FORMAT is not installed"
    exit 77
fi
major=$("$FORMAT" --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')
if [ "$major" != "$WANT_MAJOR" ]; then
    echo "SKIPPED: $FORMAT is version $major; the tree is formatted with version $WANT_MAJOR"
    exit 77
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path './build*' -prune -o -path './.git' -prune -o \
        \( -name '*.cpp' -o -name '*.h' \) -type f -print | sed 's|^\./||' | sort)
fi
present=()
for f in "${files[@]}"; do
    [ -f "$f" ] && present+=("$f")  # a file deleted in the work tree, not yet in git, is left out
done
# One run over every file: clang-format goes on past the first that differs.
if ! out=$(printf '%s\0' "${present[@]}" | xargs -0 "$FORMAT" --style=file --dry-run -Werror 2>&1); then
    echo "$out" | head -n 60
    echo "Not formatted: $(echo "$out" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' |
        sort -u | tr '\n' ' ')"
    echo "Run clang-format -i on them."
    exit 1
fi
echo "${#present[@]} files formatted"
