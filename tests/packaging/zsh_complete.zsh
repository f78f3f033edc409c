# Types LINE and Tab into an interactive zsh on a pseudo-terminal, with the
# completion functions of COMPLETION_DIR, and prints what the completion system
# reports: "COUNT:" and the number of matches, then "LINE:" and the command
# line after completion. The output also carries the terminal's control codes.
# Usage: zsh -f zsh_complete.zsh COMPLETION_DIR SCRATCH_DIR LINE
zmodload zsh/zpty || exit 1
local dir=$1 work=$2 line=$3
cat >$work/zsh-setup <<SETUP
PS1=''
fpath=(${(q)dir} \$fpath)
autoload -U compinit && compinit -u -d ${(q)work}/zcompdump
bindkey '^I' complete-word
_report_count() { print -r -- "COUNT:\$compstate[nmatches]" }
comppostfuncs=(_report_count)
_report_line() { print -r -- "LINE:\$BUFFER"; exit }
zle -N _report_line
bindkey '^X' _report_line
SETUP
zpty shell zsh -f -i
zpty -w shell "source ${(q)work}/zsh-setup"
zpty -w -n shell "$line"$'\t\x18'
local out chunk
while zpty -r shell chunk; do out+=$chunk; done
zpty -d shell
print -r -- "$out"
