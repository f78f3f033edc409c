#!/usr/bin/env bash
# Shows what dorvex is for: records a small sample tree, changes one file's
# content while keeping its modification time, as a failing disk would, and
# checks again. Every run starts from a fresh tree.
# Usage: scripts/demo.sh DORVEX_BINARY DEMO_DIR
set -euo pipefail
dorvex=$1
tree=$2

rm -rf "$tree"
mkdir -p "$tree/photos/2024" "$tree/papers"
printf 'a beach at noon\n' >"$tree/photos/2024/beach.jpg"
printf 'a mountain in fog\n' >"$tree/photos/2024/mountain.jpg"
printf 'tax return 2024\n' >"$tree/papers/taxes.pdf"

show() {
    echo
    echo "\$ $*"
}

show "$dorvex" -u "$tree"
"$dorvex" -u "$tree"

# Same length, one byte different, the old time put back with touch -r.
file=$tree/photos/2024/beach.jpg
stamp=$(mktemp)
touch -r "$file" "$stamp"
printf 'a beach at nood\n' >"$file"
touch -r "$stamp" "$file"
rm "$stamp"
echo
echo "(one byte of $file changed, its modification time kept)"

show "$dorvex" "$tree"
status=0
"$dorvex" "$tree" || status=$?
echo
if [[ $status == 1 ]]; then
    echo "dorvex found that beach.jpg has new content under its old time: damage (DMG, exit status 1)."
else
    echo "demo.sh: expected exit status 1 for the damaged file, got $status" >&2
    exit 1
fi
