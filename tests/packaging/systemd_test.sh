# The example service and timer pass `systemd-analyze verify` for an instance,
# and the command line of the service verifies a tree and fails on damage.
# Usage: systemd_test.sh DORVEX_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
dorvex=$1
src=$2

echo "the service's command: exit status 0 on a sound tree, 1 on damage"
exec_start=$(sed -n 's/^ExecStart=//p' "$src/dist/dorvex-check@.service")
read -r -a words <<<"$exec_start"
[[ ${words[0]} == dorvex ]] || fail "ExecStart does not run dorvex: $exec_start"
tree=$scratch/srv/photos
mkdir -p "$tree"
echo picture >"$tree/a.jpg"
"$dorvex" -q -u "$tree" >/dev/null
# %i is the escaped instance name, %f the path it stands for.
run_unit() {
    local w args=()
    for w in "${words[@]:1}"; do
        w=${w//%i/srv-photos}
        w=${w//%f/$tree}
        w=${w//\/var\/log\/dorvex/$scratch}
        args+=("$w")
    done
    "$dorvex" "${args[@]}" >"$scratch/journal" 2>&1
}
run_unit || fail "check of a sound tree failed: $(cat "$scratch/journal")"
grep -q "dorvex $tree" "$scratch/srv-photos.log" || fail "no log file srv-photos.log"
# Same length and time, other content: damage.
stamp=$(stat -c %y "$tree/a.jpg")
echo pickure >"$tree/a.jpg"
touch -d "$stamp" "$tree/a.jpg"
status=0
run_unit || status=$?
[[ $status == 1 ]] || fail "damage gave exit status $status"
grep -q "DMG $tree/a.jpg" "$scratch/journal" || fail "damage not in the output: $(cat "$scratch/journal")"

if ! command -v systemd-analyze >/dev/null || [[ ! -f /usr/lib/systemd/system/sysinit.target ]]; then
    echo "SKIPPED: systemd-analyze verify needs systemd, which this machine does not have"
    exit 77
fi
echo "systemd-analyze verify of dorvex-check@srv-photos"
# A scratch root with the system's units, the binary where the package puts
# it, the man page the units name, and the two templates.
root=$scratch/root
mkdir -p "$root/usr/bin" "$root/usr/share/man/man1" "$root/usr/lib/systemd" "$root/etc/systemd/system"
cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
cp "$dorvex" "$root/usr/bin/dorvex"
gzip -9n <"$src/doc/dorvex.1" >"$root/usr/share/man/man1/dorvex.1.gz"
cp "$src/dist/dorvex-check@.service" "$src/dist/dorvex-check@.timer" "$root/etc/systemd/system/"
status=0
report=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" \
    dorvex-check@srv-photos.service dorvex-check@srv-photos.timer 2>&1) || status=$?
[[ $status == 0 && -z $report ]] || fail "systemd-analyze verify (status $status): $report"
echo "unit checks passed"
