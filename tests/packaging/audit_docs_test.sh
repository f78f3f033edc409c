# The man page and the three completion scripts of dorvex-audit know every
# option of `dorvex-audit -h` and nothing else, and the page formats without
# a warning.
# Usage: audit_docs_test.sh DORVEX_AUDIT_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
audit=$1
src=$2
page=$src/doc/dorvex-audit.1
need groff man bash zsh fish

help=$(COLUMNS=80 "$audit" -h)
options=$(sed -n '/^options:/,/^$/p' <<<"$help" | grep '^  -' | sed -E 's/^  (.*[^ ]) {2,}.*/\1/' |
    grep -oE '(^| )--?[a-zA-Z][a-zA-Z-]*' | tr -d ' ' | tr '\n' ' ')
for o in -h --help --json -w --workers; do
    [[ " $options" == *" $o "* ]] || fail "help parsing found no $o in: $options"
done

echo "man page: formats without warnings"
warnings=$(groff -man -ww -z "$page" 2>&1)
[[ -z $warnings ]] || fail "groff warns: $warnings"
for width in 80 60; do
    warnings=$(MANWIDTH=$width man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "man -l at $width columns warns: $warnings"
done

echo "man page: OPTIONS lists exactly the options of the help, SYNOPSIS is the usage"
tags=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | sed -n '/^\.TP/{n;p}' |
    sed -E 's/\\f.//g; s/\\-/-/g' | grep -oE '(^|[ "])--?[a-zA-Z][a-zA-Z-]*' | tr -d ' "' | tr '\n' ' ')
same_words "man page OPTIONS" "$options" "$tags"
text=$(groff -man -Tascii -P-cbou -rLL=2000n -rHY=0 "$page" | tr -s ' \n' ' ')
usage=$(COLUMNS=2000 "$audit" -h | head -1)
[[ $text == *"SYNOPSIS ${usage#usage: } DESCRIPTION"* ]] || fail "SYNOPSIS differs from: $usage"

echo "bash: offers exactly the options, directories for paths"
mkdir -p "$scratch/tree/photos" "$scratch/tree/papers"
touch "$scratch/tree/paper.txt"
complete_bash() {
    (cd "$scratch/tree" && bash --norc -c '
        source "$1"; shift
        completion=$(complete -p dorvex-audit) || exit 1
        func=${completion#*-F }; func=${func%% *}
        COMP_WORDS=(dorvex-audit "$@"); COMP_CWORD=$#
        "$func"
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$src/completions/dorvex-audit.bash" "$@")
}
same_words "bash, dorvex-audit -" "$options" "$(complete_bash -)"
same_words "bash, dorvex-audit pa" "papers" "$(complete_bash pa)"
same_words "bash, dorvex-audit -w" "" "$(complete_bash -w '')"
same_words "bash, dorvex-audit -- p" "photos papers" "$(complete_bash -- p)"

echo "zsh: syntax, and every option of the help and no other"
zsh -n "$src/completions/_dorvex-audit" || fail "zsh -n rejects _dorvex-audit"
zsh_longs=$(grep -oE -- "--[a-z][a-z-]*" "$src/completions/_dorvex-audit" | tr '\n' ' ')
same_words "zsh long options" "$(tr ' ' '\n' <<<"$options" | grep -- '^--' | tr '\n' ' ')" "$zsh_longs"
for o in $options; do
    grep -qE -- "(^|[^a-zA-Z-])$o([^a-zA-Z-]|$)" "$src/completions/_dorvex-audit" || fail "zsh lacks $o"
done

echo "fish: syntax, the options, directories"
fish -n "$src/completions/dorvex-audit.fish" || fail "fish -n rejects dorvex-audit.fish"
# shellcheck disable=SC2016 # $argv is fish's
complete_fish() {
    (cd "$scratch/tree" && fish --no-config -c 'source $argv[1]; complete -C"$argv[2]"' \
        "$src/completions/dorvex-audit.fish" "$1" | cut -f1 | sort | tr '\n' ' ')
}
same_words "fish, dorvex-audit -" "$options" "$(complete_fish 'dorvex-audit -')"
same_words "fish, dorvex-audit p" "photos/ papers/" "$(complete_fish 'dorvex-audit p')"
echo "all dorvex-audit documentation checks passed"
