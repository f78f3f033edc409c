# Builds the package the Debian way (scripts/package.sh, as `make package`
# does: dpkg-buildpackage on debian/) and checks it: it holds what
# `cmake --install` stages and the Debian documents, its fields are filled in
# truthfully, unpacked into a scratch root its binary runs and each shell
# finds its completion there, and lintian finds nothing to fix in the source
# or the binary package.
# Usage: deb_test.sh SOURCE_DIR BUILD_DIR CMAKE_COMMAND
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
src=$1
build=$2
cmake=$3
if ! command -v dpkg-buildpackage >/dev/null || ! command -v dh >/dev/null; then
    echo "SKIPPED: dpkg-buildpackage and debhelper are not installed"
    exit 77
fi
need dpkg-deb dpkg lintian groff man bash zsh fish

echo "dpkg-buildpackage: building the source and the binary package"
# A fixed work directory, so that ccache finds the objects of the last run
# (the compiler flags name the source path).
if [[ -d /usr/lib/ccache ]]; then
    export PATH=/usr/lib/ccache:$PATH CCACHE_NOHASHDIR=1
fi
bash "$src/scripts/package.sh" --source "$scratch/out" "$build/deb_test" >"$scratch/package.log" 2>&1 ||
    { cat "$scratch/package.log"; fail "package.sh failed"; }
[[ ! -e $build/deb_test ]] || fail "package.sh left $build/deb_test behind"
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "expected one .deb, got: $(ls "$scratch/out")"
deb=${debs[0]}
dsc=$(echo "$scratch"/out/*.dsc)
[[ -f $dsc ]] || fail "no .dsc: $(ls "$scratch/out")"

echo "contents: what cmake --install stages, and the Debian documents"
DESTDIR=$scratch/stage "$cmake" --install "$build" --prefix /usr >/dev/null
# The package keeps units in /lib/systemd/system and the logrotate rule in
# /etc, where a plain install under /usr puts them below /usr, and compresses
# the README.
staged=$(cd "$scratch/stage" && find . -type f | sed -E 's|^\./usr/lib/systemd/|./lib/systemd/|;
    s|^\./usr/etc/|./etc/|; s|^\./usr/share/doc/dorvex/README\.md$|&.gz|')
expected=$(printf '%s\n' "$staged" ./usr/share/doc/dorvex/copyright ./usr/share/doc/dorvex/changelog.gz \
    ./usr/share/lintian/overrides/dorvex | sort)
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[[ $packaged == "$expected" ]] || fail "package and install differ: $(diff <(echo "$expected") <(echo "$packaged"))"
for path in ./usr/bin/dorvex ./usr/share/man/man1/dorvex.1.gz ./lib/systemd/system/dorvex-check@.service \
    ./usr/libexec/dorvex/dorvex-check ./etc/logrotate.d/dorvex; do
    grep -qxF "$path" <<<"$packaged" || fail "$path is not in the package"
done
dpkg-deb -c "$deb" | awk '$2 != "root/root" {exit 1}' || fail "files not owned by root"
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)
[[ $conffiles == /etc/logrotate.d/dorvex ]] || fail "conffiles: $conffiles"

echo "control: fields from debian/ and the build"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == dorvex ]] || fail "Package: $(field Package)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ $(field Maintainer) == *"<"*@*">" ]] || fail "Maintainer: $(field Maintainer)"
[[ $(field Description) == *silent*$'\n'*dorvex* ]] || fail "Description: $(field Description)"
depends=$(field Depends)
[[ $depends == *"libc6 (>="* && $depends == *libssl* ]] || fail "Depends: $depends"
version=$(sed -nE '1s/^dorvex \(([^)]+)\).*/\1/p' "$src/debian/changelog")
[[ $(field Version) == "$version" ]] || fail "Version $(field Version), changelog $version"
blake3=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' librust-blake3-dev)
[[ $(field Built-Using) == "$blake3" ]] || fail "Built-Using \"$(field Built-Using)\", expected \"$blake3\""
! dpkg-deb -f "$deb" | grep -q 'example\.org' || fail "a field names example.org: $(dpkg-deb -f "$deb")"

echo "scratch root: the binary runs, the page formats, the shells find completion"
root=$scratch/root
dpkg -x "$deb" "$root"
"$root/usr/bin/dorvex" -h | head -1 | grep -q '^usage: dorvex' || fail "dorvex -h"
mkdir "$scratch/tree"
echo data >"$scratch/tree/file"
"$root/usr/bin/dorvex" -u "$scratch/tree" >/dev/null || fail "first run of the unpacked binary"
"$root/usr/bin/dorvex" "$scratch/tree" >/dev/null || fail "verify run of the unpacked binary"
[[ $(man -M "$root/usr/share/man" -w dorvex) == "$root/usr/share/man/man1/dorvex.1.gz" ]] ||
    fail "man does not find the page in the package"
warnings=$(zcat "$root/usr/share/man/man1/dorvex.1.gz" | groff -man -ww -z 2>&1)
[[ -z $warnings ]] || fail "shipped page: $warnings"
grep -q '^ExecStart=/usr/libexec/dorvex/dorvex-check ' "$root/lib/systemd/system/dorvex-check@.service" ||
    fail "the packaged unit does not run the packaged helper"
# Each shell is pointed at the scratch root the way a system install adds it.
got=$(XDG_DATA_DIRS=$root/usr/share bash --norc -c '
    source /usr/share/bash-completion/bash_completion
    __load_completion dorvex && complete -p dorvex') || fail "bash-completion does not load it"
[[ $got == *"-F _dorvex dorvex" ]] || fail "bash-completion: $got"
got=$(zsh -f -c 'fpath=($1 $fpath); autoload -U compinit; compinit -u -d $2; print -r -- $_comps[dorvex]' \
    _ "$root/usr/share/zsh/vendor-completions" "$scratch/zcompdump")
[[ $got == _dorvex ]] || fail "zsh compinit does not bind _dorvex: $got"
mkdir "$scratch/home"
got=$(PATH=$root/usr/bin:$PATH HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home \
    XDG_DATA_HOME=$scratch/home XDG_DATA_DIRS=$root/usr/share:/usr/share \
    fish -c 'complete -C"dorvex --al"' | cut -f1)
[[ $got == --algo ]] || fail "fish does not find the completion: $got"

echo "lintian: the source and the binary package"
status=0
report=$(lintian --fail-on error,warning --display-info "$dsc" "$deb" 2>&1) || status=$?
report=$(grep -v 'running with root privileges' <<<"$report" || true)
[[ -z $report ]] || echo "$report"
[[ $status == 0 ]] || fail "lintian reports errors or warnings"
echo "package checks passed"
