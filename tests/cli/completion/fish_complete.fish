# The words fish's completion offers for each line read from standard input, as "N<tab>WORD" (N
# the line's number from 0, WORD without its description), through fish's own completion
# (complete -C) with the completion scripts given.
#   fish fish_complete.fish SCRIPT... < LINES
for script in $argv
    source $script
end
set -l i 0
while read -l line
    for m in (complete -C"$line")
        printf '%s\t%s\n' $i (string split -m 1 \t -- $m)[1]
    end
    set i (math $i + 1)
end
