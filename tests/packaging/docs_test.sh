# The man page and the three completion scripts know every option of
# `dorvex -h` and nothing else, the page formats without a warning, and the
# completions offer what they promise.
# Usage: docs_test.sh DORVEX_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
dorvex=$1
src=$2
page=$src/doc/dorvex.1
need groff man bash zsh fish

# Every option name of the help: the first column of each option entry.
help=$(COLUMNS=80 "$dorvex" -h)
options=$(sed -n '/^options:/,/^$/p' <<<"$help" | grep '^  -' | sed -E 's/^  (.*[^ ]) {2,}.*/\1/' |
    grep -oE '(^| )--?[a-zA-Z][a-zA-Z-]*' | tr -d ' ' | tr '\n' ' ')
for o in -h --help --algo -w --workers --verbose; do
    [[ " $options" == *" $o "* ]] || fail "help parsing found no $o in: $options"
done

echo "man page: formats without warnings"
warnings=$(groff -man -ww -z "$page" 2>&1)
[[ -z $warnings ]] || fail "groff warns: $warnings"
for width in 80 60; do
    warnings=$(MANWIDTH=$width man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "man -l at $width columns warns: $warnings"
done

echo "man page: OPTIONS lists exactly the options of the help"
# The tag line after each .TP of the OPTIONS section names the option.
tags=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | sed -n '/^\.TP/{n;p}' |
    sed -E 's/\\f.//g; s/\\-/-/g' | grep -oE '(^|[ "])--?[a-zA-Z][a-zA-Z-]*' | tr -d ' "' | tr '\n' ' ')
same_words "man page OPTIONS" "$options" "$tags"

# The page as text on one long line, without hyphenation.
text=$(groff -man -Tascii -P-cbou -rLL=2000n -rHY=0 "$page" | tr -s ' \n' ' ')

echo "man page: the sections readers look for, the package's version in the footer"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES AUTHORS "REPORTING BUGS" \
    COPYRIGHT "SEE ALSO"; do
    grep -qE "^\.SH \"?$section\"?\$" "$page" || fail "no section $section"
done
version=$(sed -nE '1s/^dorvex \(([^)]+)\).*/\1/p' "$src/debian/changelog")
footer=$(sed -n 's/^\.TH //p' "$page")
[[ $footer == *" \"dorvex $version\" "* ]] || fail "footer \"$footer\" lacks dorvex $version"
[[ $text == *"systemd.timer(5)"* ]] || fail "SEE ALSO lacks systemd.timer(5)"

echo "man page: SYNOPSIS is the usage line"
usage=$(COLUMNS=2000 "$dorvex" -h | head -1)
[[ $text == *"SYNOPSIS ${usage#usage: } DESCRIPTION"* ]] || fail "SYNOPSIS differs from: $usage"

echo "man page: the messages it quotes are the program's own"
mkdir "$scratch/tree"
while IFS='|' read -r status args; do
    set +e
    # shellcheck disable=SC2086 # the arguments are split on purpose
    message=$("$dorvex" $args "$scratch/tree" 2>&1 >/dev/null)
    got=$?
    set -e
    [[ $got == "$status" ]] || fail "dorvex $args: exit status $got, page says $status"
    [[ $text == *"\"$message\""* ]] || fail "page does not quote \"$message\" (dorvex $args)"
done <<'CASES'
0|-u --show-ignored-only
1|--index-name x
1|--ignore-name x
1|-w 0
CASES

echo "bash: offers exactly the options, the algorithms after --algo, files after -l"
mkdir "$scratch/tree/photos" "$scratch/tree/papers"
touch "$scratch/tree/paper.txt"
complete_bash() {
    (cd "$scratch/tree" && bash --norc -c '
        source "$1"; shift
        completion=$(complete -p dorvex) || exit 1
        func=${completion#*-F }; func=${func%% *}
        COMP_WORDS=(dorvex "$@"); COMP_CWORD=$#
        COMP_LINE="dorvex $*"; COMP_POINT=${#COMP_LINE}
        "$func"
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" "${SEPARATOR:- }"' _ "$src/completions/dorvex.bash" "$@")
}
same_words "bash, dorvex -" "$options" "$(complete_bash -)"
same_words "bash, dorvex --al" "--algo" "$(complete_bash --al)"
same_words "bash, dorvex --algo" "md5 sha512 blake3" "$(complete_bash --algo '')"
same_words "bash, dorvex --algo=b" "blake3" "$(complete_bash --algo = b)"
same_words "bash, dorvex -l pa" "paper.txt papers" "$(complete_bash -l pa)"
same_words "bash, dorvex pa" "papers" "$(complete_bash pa)"
same_words "bash, dorvex -w" "" "$(complete_bash -w '')"
same_words "bash, dorvex -- p" "photos papers" "$(complete_bash -- p)"
mkdir "$scratch/tree/my photos"
[[ $(SEPARATOR='|' complete_bash my) == "my photos|" ]] ||
    fail "bash splits \"my photos\": $(SEPARATOR='|' complete_bash my)"

echo "zsh: syntax, and every option of the help and no other"
zsh -n "$src/completions/_dorvex" || fail "zsh -n rejects _dorvex"
# Long options are spelled out in full; short ones stand inside {-x,--long}.
zsh_longs=$(grep -oE -- "--[a-z][a-z-]*" "$src/completions/_dorvex" | tr '\n' ' ')
same_words "zsh long options" "$(tr ' ' '\n' <<<"$options" | grep -- '^--' | tr '\n' ' ')" "$zsh_longs"
for o in $options; do
    grep -qE -- "(^|[^a-zA-Z-])$o([^a-zA-Z-]|$)" "$src/completions/_dorvex" || fail "zsh lacks $o"
done

echo "zsh: completion in an interactive shell"
# Prints the match count and the completed line, e.g. "3|dorvex --algo ".
complete_zsh() {
    local out
    out=$(cd "$scratch/tree" && timeout 30 zsh -f "$here/zsh_complete.zsh" \
        "$src/completions" "$scratch" "$1" | tr -d '\r') || fail "zsh did not complete \"$1\""
    echo "$(grep -aoE 'COUNT:[0-9]+' <<<"$out" | cut -d: -f2)|$(grep -aoE 'LINE:.*' <<<"$out" | cut -d: -f2-)"
}
expect_zsh() {
    local got
    got=$(complete_zsh "$1")
    [[ $got == "$2" ]] || fail "zsh completes \"$1\" to \"$got\", expected \"$2\""
}
longs=$(tr ' ' '\n' <<<"$options" | grep -c -- '^--')
expect_zsh "dorvex --" "$longs|dorvex --"
expect_zsh "dorvex --al" "1|dorvex --algo="
expect_zsh "dorvex --algo " "3|dorvex --algo "
expect_zsh "dorvex --algo b" "1|dorvex --algo blake3 "
expect_zsh "dorvex --algo=s" "1|dorvex --algo=sha512 "
expect_zsh "dorvex -l paper." "1|dorvex -l paper.txt "
expect_zsh "dorvex pa" "1|dorvex papers/"
# Only directories, even when no directory matches but a file does.
expect_zsh "dorvex paper." "0|dorvex paper."
expect_zsh "dorvex -u --show" "0|dorvex -u --show"

echo "fish: syntax, the options, the algorithms after --algo"
fish -n "$src/completions/dorvex.fish" || fail "fish -n rejects dorvex.fish"
# shellcheck disable=SC2016 # $argv is fish's
complete_fish() {
    (cd "$scratch/tree" && fish --no-config -c 'source $argv[1]; complete -C"$argv[2]"' \
        "$src/completions/dorvex.fish" "$1" | cut -f1 | sort | tr '\n' ' ')
}
same_words "fish, dorvex -" "$options" "$(complete_fish 'dorvex -')"
same_words "fish, dorvex --algo" "md5 sha512 blake3" "$(complete_fish 'dorvex --algo ')"
same_words "fish, dorvex p" "photos/ papers/" "$(complete_fish 'dorvex p')"

echo "make demo: finds the damage it made and ends with status 0"
out=$(bash "$src/scripts/demo.sh" "$dorvex" "$scratch/demo" 2>&1) || fail "demo.sh failed: $out"
grep -q "DMG $scratch/demo/photos/2024/beach.jpg" <<<"$out" || fail "demo shows no DMG line: $out"
grep -q "^Processed 3 files in readonly mode\." <<<"$out" || fail "demo shows no summary: $out"

echo "cron example: its command runs as written"
line=$(grep -v '^#' "$src/dist/dorvex.cron" | grep .)
read -r -a fields <<<"$line"
[[ ${fields[5]} == root && ${fields[6]} == dorvex ]] || fail "cron line: $line"
args=("${fields[@]:7}")
args=("${args[@]/\/var\/log\/dorvex.log/$scratch/cron.log}")
args=("${args[@]/\/srv\/photos/$scratch/tree/photos}")
out=$("$dorvex" "${args[@]}") || fail "cron command failed: ${args[*]}"
[[ -z $out ]] || fail "cron command printed for an unchanged tree: $out"
grep -q "INFO dorvex $scratch/tree/photos" "$scratch/cron.log" || fail "cron command logged nothing"
echo "all documentation checks passed"
