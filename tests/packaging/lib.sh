# Helpers shared by the packaging checks. Each check is a bash script run by
# ctest; exit status 77 marks a check that cannot run on this machine.

set -euo pipefail
# shellcheck disable=SC2034 # used by the scripts that source this file
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A tool that scripts/deps.sh installs must be there: its absence is a failure.
need() {
    local tool
    for tool; do
        command -v "$tool" >/dev/null || fail "$tool is missing; run scripts/deps.sh"
    done
}

# Prints the words of the first list that the second list lacks.
missing_from() {
    comm -23 <(tr ' ' '\n' <<<"$1" | grep . | sort -u) <(tr ' ' '\n' <<<"$2" | grep . | sort -u) |
        tr '\n' ' '
}

# Fails unless the two word lists hold the same words.
same_words() {
    local what=$1 want=$2 got=$3 lack extra
    lack=$(missing_from "$want" "$got")
    extra=$(missing_from "$got" "$want")
    [[ -z $lack && -z $extra ]] || fail "$what: missing [${lack% }], unexpected [${extra% }]"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
