#!/usr/bin/env bash
# A headless cleanup waits for its work however long that takes, past two
# minutes here: one console stand-in holds the table computers for the
# cleanup's first minute, another holds computer_hardware for as long as
# qvdatfix runs. The first statement waits a minute and runs; the second
# waits the engine's whole lock wait (100 to 124 s) and fails. The run must
# end with that failure printed and status 1, never with status 0 before
# its work ended.
#
# Usage: headless_wait_test.sh <folder of qvdatfix, qvdatfix_make_demo and hold_console_database>
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
holders=()
cleanup() {
  exec 3>&- 4>&- 2>/dev/null || true
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
export QVDATFIX_SHARES="$work/shares" QVDATFIX_DRIVES="$work/drives" QVDATFIX_REGISTRY="$work/registry.reg"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
# Waits until `file` holds a line matching `pattern`, at most 60 s.
await_line() {
  local file=$1 pattern=$2 i
  for ((i = 0; i < 600; i++)); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no line '$pattern' in $file: $(cat "$file")"
}

mkdir demo
"$bin/qvdatfix_make_demo" demo >/dev/null
mkfifo computers.in hardware.in
"$bin/hold_console_database" computers <computers.in >computers.out 2>&1 &
holders+=($!)
exec 3>computers.in  # each stand-in holds its table until its input closes
"$bin/hold_console_database" computer_hardware <hardware.in >hardware.out 2>&1 &
holders+=($!)
exec 4>hardware.in
await_line computers.out '^held$'
await_line hardware.out '^held$'

status=0
timeout 900 "$bin/qvdatfix" --list-dir demo --clean-database --screenshot waited.png >waited.txt 2>waited.err &
run=$!
await_line waited.txt 'Satarting database cleanup'
sleep 60  # the console holds computers for a minute of the cleanup's wait
exec 3>&-
wait "$run" || status=$?
exec 4>&-
for pid in "${holders[@]}"; do wait "$pid" || fail "a console stand-in failed: $(cat computers.out hardware.out)"; done
holders=()
[ "$status" -eq 1 ] || fail "a cleanup that waited for a held database ended with $status: $(cat waited.txt waited.err)"
grep -q 'is in use by another program' waited.txt || fail "the lock wait's failure was not printed: $(cat waited.txt)"
grep -q 'waited [0-9.]* s' waited.txt || fail "the time waited was not printed: $(cat waited.txt)"
echo "headless wait: the cleanup's failure after more than two minutes was reported"
