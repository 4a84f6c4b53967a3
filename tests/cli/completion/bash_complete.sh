#!/usr/bin/env bash
# The words bash's completion offers for each line read from standard input, as "N<tab>WORD" (N
# the line's number from 0): the completion function that `complete -p` names for the line's
# program, called as readline calls it, with the words split at blanks.
#   bash_complete.sh SCRIPT... < LINES
source /usr/share/bash-completion/bash_completion
for script in "$@"; do
    source "$script"
done
i=0
while IFS= read -r line; do
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    spec=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null) || exit 1
    fn=${spec#*-F }
    fn=${fn%% *}
    "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    for w in "${COMPREPLY[@]}"; do
        printf '%s\t%s\n' "$i" "$w"
    done
    i=$((i + 1))
done
