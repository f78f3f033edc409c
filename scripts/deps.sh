#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. As root it runs
# apt-get itself; otherwise it prints the exact command and stops.
set -euo pipefail
pkgs=(cmake make g++ clang libclang-rt-14-dev pkg-config libssl-dev libgtest-dev
      libbenchmark-dev librust-blake3-dev b3sum hyperfine time
      # the man page, the shell completions and the .deb, and their checks
      groff-base man-db bash-completion zsh fish dpkg-dev file lintian)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "dorvex needs these packages; please run:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
