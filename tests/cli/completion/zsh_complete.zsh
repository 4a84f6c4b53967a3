#!/usr/bin/env zsh
# The words zsh's completion offers for each line read from standard input, as "N<tab>WORD" (N
# the line's number from 0): a real interactive zsh in a pseudo-terminal, with the completion
# functions of the folder given, each line typed and completed with Tab.
#   zsh_complete.zsh DIR < LINES
zmodload zsh/zpty || exit 2
zpty -b z "zsh -f -i"
zpty -w z "PS1='' PROMPT='' RPROMPT=''"
zpty -w z "fpath=('$1' \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z "zstyle ':completion:*' menu no"
# Every match a completion function adds is printed too, between two control characters, and
# each completion ends with a mark.
zpty -w z "compadd() { local -a m_; builtin compadd -O m_ \"\$@\"; print -rl -- \$'\\x01'\${^m_}\$'\\x02'; builtin compadd \"\$@\"; }"
zpty -w z "tc_() { _main_complete \"\$@\"; print -r -- \$'\\x03'end; }; zle -C tc-complete complete-word tc_; bindkey '^I' tc-complete"
zpty -w z "print -r -- \$'\\x03'ready"

# Reads until the text holds the mark (or half a minute passes).
out=''
read_to() {
  local chunk
  local -i n=0
  while (( n++ < 600 )); do
    if zpty -r -t z chunk 2>/dev/null; then out+=$chunk; else sleep 0.05; fi
    [[ $out == *$1* ]] && return 0
  done
  return 1
}
read_to $'\x03'ready || exit 1
integer i=0
while IFS= read -r line; do
  out=''
  zpty -w -n z "$line"$'\t'
  read_to $'\x03'end || exit 1
  for m in ${(f)out}; do
    [[ $m =~ $'\x01''(.*)'$'\x02' ]] && print -r -- "$i"$'\t'"$match[1]"
  done
  zpty -w -n z $'\x15'
  (( i++ ))
done
zpty -d z
