#!/usr/bin/env bash
# Fails when a file of the tool (cli/) reads back what the tool prints: the station, the records
# and the several-device runner take the device operations' results (cli/ops), never a command's
# text or JSON output. Looked for:
#   - scanf-style parsing (sscanf and the like): nothing the tool reads is parsed that way;
#   - JSON parsed outside the parsers of outside input (a configuration file, a profile, the
#     records' stored texts);
#   - a thread-local (a side channel past the results);
#   - a text the tool prints, or its start, searched for or compared with ("tvane: ", "Device
#     found again:", " on COM").
#   tests/arch/check_no_output_parsing.sh [SOURCE_DIR]
#   tests/arch/check_no_output_parsing.sh --self-test [SOURCE_DIR]   (each kind above is caught)
set -euo pipefail

# The files that parse JSON from outside the program.
JSON_READERS="cli/commands/config_import.cpp cli/station/profile.cpp cli/records/unitjson.cpp"
JSON_READERS+=" cli/station/controlline.cpp"

check() { # check DIR: 0 when clean, else 1 with every finding on standard error
    local dir=$1 bad=0 file line lit
    cd "$dir"
    mapfile -t files < <(find cli -name '*.cpp' -o -name '*.h' | sort)
    for file in "${files[@]}"; do
        while IFS= read -r line; do
            echo "$line: scanf-style parsing" >&2
            bad=1
        done < <(grep -nE '\b(v?s?f?scanf|sscanf_s)\s*\(' "$file" | sed "s|^|$file:|" || true)
        case " $JSON_READERS " in
            *" $file "*) ;;
            *)
                while IFS= read -r line; do
                    echo "$line: JSON parsed outside the parsers of outside input" >&2
                    bad=1
                done < <(grep -nE '(json|ordered_json)::(parse|accept|from_)' "$file" |
                    sed "s|^|$file:|" || true)
                ;;
        esac
        while IFS= read -r line; do
            echo "$line: a thread-local side channel" >&2
            bad=1
        done < <(grep -nE '\bthread_local\b' "$file" | sed "s|^|$file:|" || true)
    done
    # The texts the tool prints: the literals on its output lines.
    local printed
    printed=$(grep -hE '<<|Problem\(|astrLog|strProblem|Fail\(' "${files[@]}" |
        grep -oE '"([^"\\]|\\.)*"' | sed 's/^"//; s/"$//' | sort -u)
    # The literals searched for or compared with.
    while IFS=: read -r file num lit; do
        [ ${#lit} -ge 5 ] || continue
        case $lit in *" "*) ;; *) continue ;; esac
        # Printed as it is, or begun with a printed text followed by a value (" on " COMn).
        local hit=
        if grep -qF -- "$lit" <<<"$printed"; then
            hit=1
        else
            while IFS= read -r p; do
                if [ ${#p} -ge 4 ] && [[ $p == *[a-zA-Z]* && $p == *" "* && $lit == "$p"* ]]; then
                    hit=1
                    break
                fi
            done <<<"$printed"
        fi
        if [ -n "$hit" ]; then
            echo "$file:$num: looks for \"$lit\", a text the tool prints" >&2
            bad=1
        fi
    done < <(grep -noE '(find|rfind|find_first_of|starts_with|ends_with|compare)\(\s*"([^"\\]|\\.)*"|[!=]=\s*"([^"\\]|\\.)*"' \
        "${files[@]}" | sed -E 's/^([^:]*):([0-9]*):[^"]*"(.*)"$/\1:\2:\3/' || true)
    return $bad
}

if [ "${1:-}" = --self-test ]; then
    src=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    # Each kind of reading back, put into a copy of the tool, must be found.
    samples=(
        'int n; std::sscanf(str.c_str(), "%lld/%lld bytes (%d%%)", &n, &n, &n);'
        'auto j = nlohmann::json::parse(ossOut.str(), nullptr, false);'
        'thread_local std::string t_strSerial;'
        'bool b = str.rfind("tvane: ", 0) == 0;'
        'bool b = str.find(" on COM") != std::string::npos;'
        'bool b = strLine == "Session succesfully completed";'
    )
    cp -r "$src/cli" "$tmp/cli"
    if ! (check "$tmp") 2>"$tmp/clean.log"; then
        echo "the tool's own sources do not pass:" >&2
        cat "$tmp/clean.log" >&2
        exit 1
    fi
    failed=0
    for s in "${samples[@]}"; do
        rm -rf "$tmp/cli" && cp -r "$src/cli" "$tmp/cli"
        printf 'void Scrape(const std::string& str, const std::string& strLine) { %s }\n' "$s" \
            >>"$tmp/cli/station/unitrun.cpp"
        if (check "$tmp") 2>/dev/null; then
            echo "not caught: $s" >&2
            failed=1
        fi
    done
    exit $failed
fi

check "${1:-$(dirname "$0")/../..}"
