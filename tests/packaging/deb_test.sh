# `make package` builds a .deb that holds the binary, the man page, the three
# completions, the documentation and the example units; unpacked into a
# scratch root its binary runs and each shell finds its completion there, and
# lintian reports no error.
# Usage: deb_test.sh BUILD_DIR CPACK_COMMAND CMAKE_COMMAND
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
build=$1
cpack=$2
cmake=$3
need dpkg-deb dpkg-shlibdeps dpkg lintian groff man bash zsh fish

echo "cpack: building the package"
# The same command as the build's `package` target, into a directory of our own.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack failed"; }
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}

echo "contents: binary, page, completions, documentation, units"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/dorvex ./usr/share/man/man1/dorvex.1.gz \
    ./usr/share/bash-completion/completions/dorvex \
    ./usr/share/zsh/vendor-completions/_dorvex \
    ./usr/share/fish/vendor_completions.d/dorvex.fish \
    ./usr/share/doc/dorvex/copyright ./usr/share/doc/dorvex/changelog.gz \
    ./usr/share/doc/dorvex/README.md \
    ./usr/share/doc/dorvex/examples/dorvex-check@.service \
    ./usr/share/doc/dorvex/examples/dorvex-check@.timer \
    ./usr/share/doc/dorvex/examples/dorvex.cron; do
    grep -qxF "$path" <<<"$contents" || fail "$path is not in the package"
done
dpkg-deb -c "$deb" | awk '$2 != "root/root" {exit 1}' || fail "files not owned by root"

echo "make install with PREFIX and DESTDIR stages the same files"
DESTDIR=$scratch/stage "$cmake" --install "$build" --prefix /usr >/dev/null
staged=$(cd "$scratch/stage" && find . -type f | sort)
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[[ $staged == "$packaged" ]] || fail "install and package differ: $(diff <(echo "$staged") <(echo "$packaged"))"

echo "control: section, maintainer, description, computed dependencies"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == dorvex ]] || fail "Package: $(field Package)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ $(field Maintainer) == *"<"*@*">" ]] || fail "Maintainer: $(field Maintainer)"
[[ $(field Description) == *silent*$'\n'*dorvex* ]] || fail "Description: $(field Description)"
# dpkg-shlibdeps finds the C library and libcrypto from the linked binary.
depends=$(field Depends)
[[ $depends == *"libc6 (>="* && $depends == *libssl* ]] || fail "Depends: $depends"
homepage=$("$build/dorvex" -h | grep -oE 'https?://[^ ]+' | head -1)
[[ $(field Homepage) == "$homepage" ]] || fail "Homepage $(field Homepage), help names $homepage"
version=$(sed -nE '1s/^dorvex \(([^)]+)\).*/\1/p' "$here/../../dist/changelog")
[[ $(field Version) == "$version" ]] || fail "Version $(field Version), changelog $version"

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

echo "lintian"
status=0
report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$report" || true
[[ $status == 0 ]] || fail "lintian reports errors"
echo "package checks passed"
