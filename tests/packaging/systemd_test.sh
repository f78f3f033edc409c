# The scheduled check as `cmake --install` stages it: the service's helper
# turns dorvex's output into plain journal lines with the priority of each
# status and keeps dorvex's exit status; the failure unit's helper mails the
# error lines or logs them; the service is hardened to an exposure of 3.0 or
# less; and the units pass `systemd-analyze verify`.
# Usage: systemd_test.sh BUILD_DIR CMAKE_COMMAND
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
build=$1
cmake=$2
need sed systemd-analyze

stage=$scratch/stage
DESTDIR=$stage "$cmake" --install "$build" --prefix /usr >/dev/null
units=$stage/usr/lib/systemd/system
helpers=$stage/usr/libexec/dorvex
for f in "$units/dorvex-check@.service" "$units/dorvex-check@.timer" "$units/dorvex-failure@.service" \
    "$helpers/dorvex-check" "$helpers/dorvex-failure" "$stage/usr/etc/logrotate.d/dorvex"; do
    [[ -f $f ]] || fail "${f#"$stage"} is not installed"
done

echo "the service runs its helper on the path, with a log file per instance"
exec_start=$(sed -n 's/^ExecStart=//p' "$units/dorvex-check@.service")
[[ $exec_start == "/usr/libexec/dorvex/dorvex-check %f /var/log/dorvex/%i.log" ]] ||
    fail "ExecStart=$exec_start"
grep -qx 'OnFailure=dorvex-failure@%n.service' "$units/dorvex-check@.service" || fail "no OnFailure="

echo "the helper: plain lines, priorities by status, dorvex's exit status"
tree=$scratch/srv/photos
mkdir -p "$tree/sub"
echo picture >"$tree/a.jpg"
echo older >"$tree/b.jpg"
echo kept >"$tree/sub/c.jpg"
PATH=$stage/usr/bin:$PATH dorvex -q -u "$tree" >/dev/null
check() {
    PATH=$stage/usr/bin:$PATH "$helpers/dorvex-check" "$tree" "$scratch/srv-photos.log" >"$scratch/journal" 2>&1
}
expect_run() {
    local want=$1 status=0 line
    check || status=$?
    [[ $status == "$want" ]] || fail "exit status $status, expected $want: $(cat "$scratch/journal")"
    ! grep -q $'\x1b' "$scratch/journal" || fail "escape sequences reach the journal: $(cat -v "$scratch/journal")"
    shift
    for line; do
        grep -qxF -- "$line" "$scratch/journal" || fail "no line \"$line\" in: $(cat "$scratch/journal")"
    done
}
expect_run 0 "Processed 3 files in readonly mode."
grep -q "INFO dorvex $tree" "$scratch/srv-photos.log" || fail "nothing in the log file"
# An older version: a warning, status 0.
echo elder >"$tree/b.jpg"
touch -d '2000-01-01' "$tree/b.jpg"
expect_run 0 "<4>old $tree/b.jpg"
# Same length and time, other content: damage, err, status 1; the lists on
# standard error are err as a whole.
touch -r "$tree/a.jpg" "$scratch/stamp"
echo pickure >"$tree/a.jpg"
touch -r "$scratch/stamp" "$tree/a.jpg"
expect_run 1 "<3>DMG $tree/a.jpg" "<3>dorvex detected damage in these files:" "<3>$tree/a.jpg" \
    "<3>error: detected 1 file with damage!" "Processed 2 files in readonly mode."
grep -q "ERRO DMG $tree/a.jpg" "$scratch/srv-photos.log" || fail "damage not in the log file"
# A directory that cannot be read: crit, status 1.
echo broken >"$tree/sub/.dorvex"
expect_run 1 "<3>dorvex ran into errors:"
grep -q "^<2>EXC $tree/sub: " "$scratch/journal" || fail "no EXC line at crit: $(cat "$scratch/journal")"

echo "the failure helper: mails the run's error lines to root, or logs them"
mkdir "$scratch/bin"
# journalctl and systemctl as a failed run leaves them.
cat >"$scratch/bin/journalctl" <<'STUB'
#!/bin/sh
[ "$*" = "-q -o cat -p err _SYSTEMD_INVOCATION_ID=1234" ] && printf 'DMG /srv/photos/a.jpg\nerror: detected 1 file with damage!\n'
STUB
cat >"$scratch/bin/systemctl" <<'STUB'
#!/bin/sh
[ "$*" = "show -p Description --value dorvex-check@srv-photos.service" ] && echo "dorvex check of /srv/photos"
STUB
cat >"$scratch/bin/sendmail" <<STUB
#!/bin/sh
echo "\$*" >"$scratch/mail"
cat >>"$scratch/mail"
STUB
chmod +x "$scratch/bin/"*
notify() {
    PATH=$scratch/bin:$PATH MONITOR_INVOCATION_ID=1234 "$helpers/dorvex-failure" \
        dorvex-check@srv-photos.service
}
out=$(DORVEX_SENDMAIL=$scratch/bin/sendmail notify) || fail "dorvex-failure with a mailer failed"
[[ $(head -3 "$scratch/mail") == "-t"$'\n'"To: root"$'\n'"Subject: dorvex check of /srv/photos on "*" failed" ]] ||
    fail "mail header: $(cat "$scratch/mail")"
grep -qxF "DMG /srv/photos/a.jpg" "$scratch/mail" || fail "mail lacks the damage: $(cat "$scratch/mail")"
out=$(DORVEX_SENDMAIL=$scratch/none notify) || fail "dorvex-failure without a mailer failed"
grep -qxF "<3>DMG /srv/photos/a.jpg" <<<"$out" || fail "not logged at err without a mailer: $out"

echo "systemd-analyze security: exposure of dorvex-check@.service at most 3.0"
report=$(systemd-analyze security --offline=true "$units/dorvex-check@.service" 2>&1) ||
    fail "systemd-analyze security: $report"
exposure=$(sed -nE 's/.*Overall exposure level for [^:]*: ([0-9.]+).*/\1/p' <<<"$report")
[[ -n $exposure ]] || fail "no exposure level in: $report"
awk -v e="$exposure" 'BEGIN { exit !(e <= 3.0) }' || fail "exposure $exposure is above 3.0: $report"
echo "exposure $exposure"
# Reading every file as root needs CAP_DAC_READ_SEARCH and nothing more.
grep -qx 'CapabilityBoundingSet=CAP_DAC_READ_SEARCH' "$units/dorvex-check@.service" ||
    fail "the service's capabilities are not just CAP_DAC_READ_SEARCH"

if [[ ! -f /usr/lib/systemd/system/sysinit.target ]]; then
    echo "SKIPPED: systemd-analyze verify needs systemd's own units, which this machine lacks"
    exit 77
fi
echo "systemd-analyze verify of dorvex-check@srv-photos and its failure unit"
# A scratch root with the system's units and the staged files.
root=$scratch/root
mkdir -p "$root/usr/lib/systemd" "$root/etc/systemd/system"
cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
cp -a "$stage/usr/." "$root/usr/"
status=0
report=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" \
    dorvex-check@srv-photos.service dorvex-check@srv-photos.timer \
    dorvex-failure@dorvex-check@srv-photos.service.service 2>&1) || status=$?
[[ $status == 0 && -z $report ]] || fail "systemd-analyze verify (status $status): $report"
echo "unit checks passed"
