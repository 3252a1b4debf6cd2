#!/usr/bin/env bash
# The window executable driven as scripts/demo.sh drives it: the demo setup
# written by qvdatfix_make_demo, the database listed by --show-database, the
# cleanup clicked by --clean-database (its box printed and answered OK) and
# the listing again; an unknown option is refused with the usage text;
# --help and --version answer without a display, and without one the window
# is refused in one line (exit status 2).
#
# Usage: command_line_test.sh <folder of qvdatfix and qvdatfix_make_demo>
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export QVDATFIX_SHARES="$work/shares" QVDATFIX_DRIVES="$work/drives" QVDATFIX_REGISTRY="$work/registry.reg"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
# The "<table> (<n> rows)" headings of a listing, one per line.
counts() { grep -E '^[a-z_]+ \([0-9]+ rows?\)$' "$1"; }

mkdir demo
"$bin/qvdatfix_make_demo" demo >/dev/null
"$bin/qvdatfix" --show-database >before.txt
[ "$(counts before.txt | wc -l)" -eq 3 ] || fail "the listing does not show three tables: $(cat before.txt)"

timeout 120 "$bin/qvdatfix" --list-dir demo --clean-database --screenshot cleanup.png >cleanup.txt 2>cleanup.err ||
  fail "--clean-database ended with $?: $(cat cleanup.txt cleanup.err)"
grep -qxF '[Database Cleanup] Database faulty entries were removed.' cleanup.txt ||
  fail "no closing box printed: $(cat cleanup.txt cleanup.err)"
[ -s cleanup.png ] || fail "no screenshot written"

"$bin/qvdatfix" --show-database >after.txt
# What the demo's faults leave: the valid computers with hardware, the
# faulty one without hardware rows, and no orphans.
expected=$'computers (5 rows)\ncomputer_hardware (8 rows)\nlink_computer_software_registry (8 rows)'
[ "$(counts after.txt)" = "$expected" ] || fail "after the cleanup: $(counts after.txt)"
grep -q 'HALC-WS07' after.txt && fail "a faulty computer with hardware rows stayed"

# The cleanup again finds nothing more to delete.
timeout 120 "$bin/qvdatfix" --list-dir demo --clean-database --screenshot again.png >/dev/null 2>&1 ||
  fail "a second --clean-database failed"
"$bin/qvdatfix" --show-database >again.txt
cmp -s after.txt again.txt || fail "a second cleanup changed the database"

# An option where the folder belongs writes nothing: "--database" without
# DIR is not a folder to write the whole demo setup for.
for args in "--database" "--no-such-option" "--database --database"; do
  mkdir fresh
  # shellcheck disable=SC2086
  if (cd fresh && QVDATFIX_SHARES="$PWD/shares" QVDATFIX_DRIVES="$PWD/drives" \
        QVDATFIX_REGISTRY="$PWD/registry.reg" "$bin/qvdatfix_make_demo" $args >usage.txt 2>&1); then
    fail "qvdatfix_make_demo $args was accepted"
  fi
  grep -q '^usage: qvdatfix_make_demo' fresh/usage.txt || fail "qvdatfix_make_demo $args: no usage text"
  [ "$(ls fresh)" = usage.txt ] || fail "qvdatfix_make_demo $args wrote: $(cd fresh && find . -mindepth 1)"
  rm -rf fresh
done

# The demo never takes over a real agent's configuration: a registry store
# holding any Cmd the demo did not write (another server's, quoted or in the
# registry editor's hex(2) form; one of a kind not read as text; an empty
# one) is refused, named, and left byte for byte as it was, CRLF line ends
# included, and nothing else is written.
header=$'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Vesperholm\\Client\\Cfg]\r\n'
# \\PRODSRV\Vh_Cmd$\ as UTF-16LE hex pairs, over two lines.
prodsrv_hex=$'hex(2):5c,00,5c,00,50,00,52,00,4f,00,44,00,53,00,52,00,56,00,5c,00,56,00,68,\\\r\n  00,5f,00,43,00,6d,00,64,00,24,00,5c,00,00,00'
whats=(quoted "hex(2)" hex empty)
values=('"\\\\PRODSRV\\Vh_Cmd$\\"' "$prodsrv_hex" 'hex:01,02,ff' '""')
nameds=(PRODSRV PRODSRV 'not text' 'an empty text')
for i in "${!whats[@]}"; do
  what=${whats[$i]} value=${values[$i]} named=${nameds[$i]}
  rm -rf foreign
  mkdir -p foreign/demo
  printf '%s"Cmd"=%s\r\n' "$header" "$value" >foreign/registry.reg
  cp foreign/registry.reg foreign/kept.reg
  if (cd foreign && QVDATFIX_SHARES="$PWD/shares" QVDATFIX_DRIVES="$PWD/drives" \
        QVDATFIX_REGISTRY="$PWD/registry.reg" "$bin/qvdatfix_make_demo" demo >refused.txt 2>&1); then
    fail "qvdatfix_make_demo overwrote the $what Cmd value of $work/foreign/registry.reg"
  fi
  grep -qF "$work/foreign/registry.reg" foreign/refused.txt ||
    fail "$what: the refusal does not name the store: $(cat foreign/refused.txt)"
  grep -qF "$named" foreign/refused.txt || fail "$what: the refusal does not say what the store holds: $(cat foreign/refused.txt)"
  cmp -s foreign/registry.reg foreign/kept.reg || fail "$what: the store was changed: $(cat foreign/registry.reg)"
  [ ! -e foreign/shares ] && [ ! -e foreign/drives ] && [ ! -e foreign/demo/QvDatfix.txt ] ||
    fail "$what: the refused demo wrote: $(cd foreign && find . -mindepth 1)"
done
# The demo's own value is no foreign one: writing the demo again works.
"$bin/qvdatfix_make_demo" demo >/dev/null || fail "writing the demo a second time was refused"

# A cleanup that fails ends with status 1, its error printed.
status=0
QVDATFIX_DRIVES="$work/no-drives" timeout 120 "$bin/qvdatfix" --list-dir demo --clean-database \
  --screenshot failed.png >failed.txt 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a failed --clean-database ended with $status: $(cat failed.txt)"
grep -q 'does not exist' failed.txt || fail "the cleanup's error was not printed: $(cat failed.txt)"

# Waits until `file` holds a line matching `pattern`, at most 60 s.
await_line() {
  local file=$1 pattern=$2 i
  for ((i = 0; i < 600; i++)); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no line '$pattern' in $file: $(cat "$file")"
}

# A scan whose data file cannot be written (its share turned read-only)
# names the file and the cause in the log and ends with status 1, naming
# the file on stderr; the other share's file is scanned to its end. A run
# whose files cannot be opened at all ends with status 1 too.
root=$(head -n 1 demo/QvDatfix.txt | tr -d '\r')
server=${root#\\\\}
mkdir sealed nofiles
printf '%s\r\n' "$root" >sealed/QvDatfix.txt
mkfifo seal.in
"$bin/sealed_data_file" "$work/shares/$server/Vh_Log\$/TolmData.dat" <seal.in >seal.out 2>&1 &
sealer=$!
exec 4>seal.in  # the file stays sealed until this closes
await_line seal.out '^held$'
status=0
timeout 120 "$bin/qvdatfix" --list-dir sealed --check-all --scan-now --print-log --screenshot sealed/shot.png \
  >sealed/out.txt 2>sealed/err.txt || status=$?
exec 4>&-
wait "$sealer" || fail "the sealer failed: $(cat seal.out)"
[ "$status" -eq 1 ] || fail "a scan whose file cannot be written ended with $status: $(cat sealed/out.txt sealed/err.txt)"
file="$root\\Vh_Log\$\\TolmData.dat"
grep -qxF -e "! Cannot write $file" -e "! Cannot cut $file" sealed/out.txt ||
  fail "the failed write was not logged: $(cat sealed/out.txt)"
grep -qF 'Reason: Operation not permitted; the scan of this file stopped: ' sealed/out.txt ||
  fail "the cause was not logged: $(cat sealed/out.txt)"
[ "$(grep -c '^Scan Finished' sealed/out.txt)" -eq 1 ] || fail "not one Scan Finished (the command share's): $(cat sealed/out.txt)"
grep -qE "^the scan cycle ended with an error: cannot (write|cut) .*TolmData.dat \(Operation not permitted\)$" sealed/err.txt ||
  fail "the failed file was not named on stderr: $(cat sealed/err.txt)"
printf '%s\r\n' '\\NOSUCHSRV' >nofiles/QvDatfix.txt
status=0
timeout 120 "$bin/qvdatfix" --list-dir nofiles --check-all --scan-now --screenshot nofiles/shot.png \
  >nofiles/out.txt 2>nofiles/err.txt || status=$?
[ "$status" -eq 1 ] || fail "a scan whose files cannot be opened ended with $status: $(cat nofiles/out.txt nofiles/err.txt)"
grep -qF 'cannot open \\NOSUCHSRV\Vh_Log$\TolmData.dat' nofiles/err.txt ||
  fail "the file that cannot be opened was not named: $(cat nofiles/err.txt)"

# A window with no work running that SIGTERM ends exits with status 0. The
# signal is sent once the tool blocks it (it then waits for the event loop).
"$bin/qvdatfix" --list-dir nofiles >idle.txt 2>idle.err &
run=$!
for ((i = 0; i < 600; i++)); do
  mask=$(awk '/^SigBlk:/ {print $2}' "/proc/$run/status" 2>/dev/null || true)
  [ -n "$mask" ] && (( (16#$mask >> 14) & 1 )) && break
  sleep 0.1
done
kill -TERM "$run"
status=0
wait "$run" || status=$?
[ "$status" -eq 0 ] || fail "an idle window ended by SIGTERM ended with $status: $(cat idle.txt idle.err)"

# A headless cleanup waiting for a database that another program (a
# console) holds is stopped cleanly by SIGTERM: status 1, and stderr says
# what was left undone; --print-log prints the lines there are.
mkfifo hold.in
"$bin/hold_console_database" <hold.in >hold.out 2>&1 &
holder=$!
exec 3>hold.in  # the holder holds until this closes
await_line hold.out '^held$'
timeout 120 "$bin/qvdatfix" --list-dir demo --check-all --scan-now --print-log --clean-database \
  --screenshot stopped.png >stopped.txt 2>stopped.err &
run=$!
await_line stopped.txt 'Satarting database cleanup'
kill -TERM "$run"
status=0
wait "$run" || status=$?
exec 3>&-
wait "$holder" || fail "the console stand-in failed: $(cat hold.out)"
[ "$status" -eq 1 ] || fail "a cleanup stopped by SIGTERM ended with $status: $(cat stopped.txt stopped.err)"
grep -qF 'stopped by SIGTERM' stopped.err || fail "the stop was not named: $(cat stopped.err)"
grep -qF 'the database cleanup was stopped before it finished' stopped.err ||
  fail "the unfinished cleanup was not named: $(cat stopped.err)"
grep -qF 'the screenshot was not written' stopped.err || fail "the missing screenshot was not named: $(cat stopped.err)"
[ ! -e stopped.png ] || fail "a screenshot was written for unfinished work"
grep -q '^Scanning ' stopped.txt || fail "--print-log printed nothing in a run SIGTERM stopped: $(cat stopped.txt)"

# A box in a headless run is printed and answered, so the run ends: here
# the start-up's error for a registry value that is not text, which names
# the store's file.
mkdir typed typed/list
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Vesperholm\\Client\\Cfg]\r\n"Cmd"=dword:00000001\r\n' \
  >typed/registry.reg
status=0
QVDATFIX_REGISTRY="$work/typed/registry.reg" timeout 60 "$bin/qvdatfix" --list-dir typed/list \
  --screenshot typed/shot.png >typed/out.txt 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "a headless start with a box ended with $status: $(cat typed/out.txt)"
grep -q "Invalid data type for 'Cmd'" typed/out.txt || fail "the box was not printed: $(cat typed/out.txt)"
grep -qF "$work/typed/registry.reg" typed/out.txt || fail "the box does not name the store: $(cat typed/out.txt)"

if "$bin/qvdatfix" --no-such-option >usage.txt 2>&1; then fail "an unknown option was accepted"; fi
grep -q '^usage: qvdatfix' usage.txt || fail "no usage text: $(cat usage.txt)"
# --help names every option of the usage line, the environment and the exit
# status; neither it nor --version needs a display.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb)
"${nodisplay[@]}" "$bin/qvdatfix" --help >help.txt 2>&1 || fail "--help ended with $?: $(cat help.txt)"
for word in $(grep -E '^(usage: | +)qvdatfix' usage.txt | grep -oE -- '--[a-z-]+' | sort -u) QVDATFIX_SHARES QVDATFIX_DRIVES QVDATFIX_REGISTRY \
            TMPDIR QT_QPA_PLATFORM 'Exit status'; do
  grep -qF -- "$word" help.txt || fail "--help does not mention $word"
done
"${nodisplay[@]}" "$bin/qvdatfix" --version >version.txt 2>&1 || fail "--version ended with $?"
grep -qE '^qvdatfix [0-9]+\.[0-9]+' version.txt || fail "--version printed: $(cat version.txt)"
"${nodisplay[@]}" "$bin/qvdatfix" --list-dir --help >/dev/null 2>&1 && fail "--list-dir took --help as --help"

# A bad option, or a --list-dir folder that does not exist, gets status 1
# with a display or without one; the folder is named.
for display in offscreen none; do
  run=("$bin/qvdatfix")
  [ "$display" = none ] && run=("${nodisplay[@]}" "$bin/qvdatfix")
  status=0
  "${run[@]}" --no-such-option >bad.txt 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$display: an unknown option ended with $status: $(cat bad.txt)"
  status=0
  "${run[@]}" --list-dir "$work/no-such-folder" >missing.txt 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$display: a missing --list-dir folder ended with $status: $(cat missing.txt)"
  grep -qF "the folder $work/no-such-folder given with --list-dir does not exist" missing.txt ||
    fail "$display: the missing folder was not named: $(cat missing.txt)"
done

# The demo maker checks its folder before it writes anything, and its help
# names the registry refusal.
mkdir nodir
status=0
(cd nodir && QVDATFIX_SHARES="$PWD/shares" QVDATFIX_DRIVES="$PWD/drives" QVDATFIX_REGISTRY="$PWD/registry.reg"   "$bin/qvdatfix_make_demo" missing >out.txt 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "qvdatfix_make_demo with a missing folder ended with $status"
grep -q 'missing does not exist; nothing was written' nodir/out.txt || fail "the missing folder was not named: $(cat nodir/out.txt)"
[ "$(ls nodir)" = out.txt ] || fail "qvdatfix_make_demo with a missing folder wrote: $(cd nodir && find . -mindepth 1)"
"$bin/qvdatfix_make_demo" --help | grep -q 'refused' || fail "qvdatfix_make_demo --help does not mention the registry refusal"

# No display: one line that says how to run offscreen, status 2, no abort.
status=0
"${nodisplay[@]}" "$bin/qvdatfix" --list-dir demo >nodisplay.txt 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "without a display the status is $status: $(cat nodisplay.txt)"
[ "$(wc -l <nodisplay.txt)" -eq 1 ] || fail "without a display more than one line: $(cat nodisplay.txt)"
grep -q 'QT_QPA_PLATFORM=offscreen' nodisplay.txt || fail "no hint to run offscreen: $(cat nodisplay.txt)"

echo "command line: demo database listed, cleaned and listed again; --help, --version, no display"
