#!/usr/bin/env bash
# Installs the Debian packages one purpose needs, and only those:
#   scripts/deps.sh build            compile build/dorvex (what `make` runs)
#   scripts/deps.sh build test       also every test of `make test`
#   scripts/deps.sh build package    also the Debian package of `make package`
#   scripts/deps.sh build bench      also the benchmarks of `make bench`
# As root it runs apt-get itself; otherwise it prints the exact command and
# stops.
set -euo pipefail

declare -A groups=(
    [build]="cmake make g++ pkg-config libssl-dev librust-blake3-dev"
    # The unit tests, the sanitizer and fuzz builds (clang), and the checks of
    # the man page, the completions, the units and the package.
    [test]="clang libclang-rt-14-dev libgtest-dev
            groff-base man-db bash-completion zsh fish systemd
            dpkg-dev debhelper file lintian"
    [package]="dpkg-dev debhelper"
    [bench]="libbenchmark-dev b3sum hyperfine time"
)

[ $# -gt 0 ] || set -- build
pkgs=()
for group; do
    [ -n "${groups[$group]+set}" ] || { echo "deps.sh: unknown group '$group' (build, test, package, bench)" >&2; exit 2; }
    # shellcheck disable=SC2206 # the group's names are split on white space
    pkgs+=(${groups[$group]})
done

missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# shellcheck disable=SC2207 # package names hold no blanks
missing=($(printf '%s\n' "${missing[@]}" | sort -u))
if [ "$(id -u)" -ne 0 ]; then
    echo "dorvex needs these packages; please run:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
