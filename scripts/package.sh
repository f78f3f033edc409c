#!/usr/bin/env bash
# Builds the Debian package with dpkg-buildpackage from a copy of the sources
# in WORK_DIR (default build/pkg), so that the build's files and the results
# dpkg-buildpackage writes next to the source tree stay out of the checkout,
# then moves the .deb into OUT_DIR (default build) and removes the rest.
# With --source it also builds the source package (.dsc and .tar.xz) and
# keeps it beside the .deb.
# Usage: scripts/package.sh [--source] [OUT_DIR [WORK_DIR]]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
kind=-b
keep=(deb)
if [[ ${1-} == --source ]]; then
    kind=
    keep+=(dsc tar.xz)
    shift
fi
out=${1:-$src/build}
work=${2:-$out/pkg}
version=$(sed -nE '1s/^dorvex \(([^)]+)\).*/\1/p' "$src/debian/changelog")
tree=$work/dorvex-$version

rm -rf "$work"
mkdir -p "$tree" "$out"
# The tracked and the new files that git does not ignore; a tarball without
# git is copied whole but for build directories.
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [[ ! -e $f ]] || printf '%s\0' "$f"; done |
        tar --null -T - -cf -) | tar -xf - -C "$tree"
else
    (cd "$src" && tar --exclude='./build*' --exclude='./obj-*' -cf - .) | tar -xf - -C "$tree"
fi

export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}
(cd "$tree" && dpkg-buildpackage -us -uc $kind) >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    echo "package.sh: dpkg-buildpackage failed; the whole log is $work/build.log" >&2
    exit 1
}
results=()
for ext in "${keep[@]}"; do
    found=("$work"/dorvex_"$version"*."$ext")
    [[ -f ${found[0]} ]] || { echo "package.sh: dpkg-buildpackage wrote no .$ext" >&2; exit 1; }
    results+=("${found[@]}")
done
mv "${results[@]}" "$out/"
rm -rf "$work"
for f in "${results[@]}"; do echo "$out/${f##*/}"; done
