#!/usr/bin/env bash
# Installs what is missing, builds the tool (release) and starts its window
# on the demo setup in ./demo/, written first when it is missing: two
# repositories \\DEMOSRV1 and \\DEMOSRV2 whose TolmData.dat files hold valid,
# faulty and empty records, the repository list QvDatfix.txt naming them,
# and the console database "Halcrest" in C:\Vesphol\DB3 (demo/drives/C/...)
# with valid and faulty computers and orphan rows (written on its own when
# an older demo lacks it). A scan repairs the demo files and a cleanup the
# database; remove ./demo/ to get the faults back.
#
# Without a display ($DISPLAY and $WAYLAND_DISPLAY unset) the window runs on
# Qt's offscreen platform instead: the database's tables are printed, the
# cleanup runs (demo/cleanup.png shows the window after it) and the tables
# are printed again; then the window checks both repositories, scans them
# once, prints its "Last actions" log, renders itself to demo/qvdatfix.png
# and exits.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target qvdatfix qvdatfix_make_demo

export QVDATFIX_SHARES="$PWD/demo/shares"
export QVDATFIX_REGISTRY="$PWD/demo/registry.reg"
export QVDATFIX_DRIVES="$PWD/demo/drives"
bin=build/release/app/window
# The variables the demo's commands need, spelled out for a new shell.
env_line="QVDATFIX_SHARES='$QVDATFIX_SHARES' QVDATFIX_DRIVES='$QVDATFIX_DRIVES' QVDATFIX_REGISTRY='$QVDATFIX_REGISTRY'"
reopen_hint() {
  echo
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "To open the demo window later (this needs a display: a desktop session, or ssh -X), from $PWD:"
  else
    echo "To open the demo window again later, without rebuilding, from $PWD:"
  fi
  echo "  $env_line $bin/qvdatfix --list-dir demo"
  echo "To print the demo console database's tables:"
  echo "  $env_line $bin/qvdatfix --show-database"
  echo "To install the cleaner in /usr/local/bin: cmake --install build/release"
}

if [ ! -f demo/QvDatfix.txt ]; then
  mkdir -p demo
  echo
  echo "Writing the demo setup in demo/:"
  "$bin/qvdatfix_make_demo" demo
elif [ ! -f demo/drives/C/Vesphol/DB3/computers.dat ]; then
  echo
  echo "Writing the demo console database in demo/drives/:"
  "$bin/qvdatfix_make_demo" --database demo
fi

echo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (\$DISPLAY and \$WAYLAND_DISPLAY are unset): running the window offscreen."
  echo
  echo "The demo console database before the cleanup:"
  echo
  "$bin/qvdatfix" --show-database
  echo "Clicking \"Clear Database Faulty Entries\":"
  QT_QPA_PLATFORM=offscreen timeout 180 "$bin/qvdatfix" --list-dir demo --clean-database \
    --screenshot demo/cleanup.png
  echo
  echo "The demo console database after the cleanup:"
  echo
  "$bin/qvdatfix" --show-database
  echo "Scanning both demo repositories once. The window's log:"
  echo
  QT_QPA_PLATFORM=offscreen timeout 180 "$bin/qvdatfix" --list-dir demo --check-all --scan-now \
    --print-log --screenshot demo/qvdatfix.png
  reopen_hint
  exit
fi

echo "Starting QvDatFix. Check a repository in the left panel; it is scanned every"
echo "60 seconds (set the interval down to 10 in the tool bar) and the window shows"
echo "what was found and repaired. \"Clear Database Faulty Entries\" cleans the demo"
echo "console database."
reopen_hint
exec "$bin/qvdatfix" --list-dir demo
