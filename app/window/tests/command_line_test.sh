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

# No display: one line that says how to run offscreen, status 2, no abort.
status=0
"${nodisplay[@]}" "$bin/qvdatfix" --list-dir demo >nodisplay.txt 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "without a display the status is $status: $(cat nodisplay.txt)"
[ "$(wc -l <nodisplay.txt)" -eq 1 ] || fail "without a display more than one line: $(cat nodisplay.txt)"
grep -q 'QT_QPA_PLATFORM=offscreen' nodisplay.txt || fail "no hint to run offscreen: $(cat nodisplay.txt)"

echo "command line: demo database listed, cleaned and listed again; --help, --version, no display"
