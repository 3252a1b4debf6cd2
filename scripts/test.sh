#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Fails when any test fails.
#
# Run as root (as CI does), it then runs the platform, engine foundation and
# table storage and cursor tests once more as an unprivileged user: root may open any
# file for writing, which hides faults that only permissions show (a
# read-only file whose locks must still exclude, a folder that cannot be
# written).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
# Line tables only (-g1): sanitizer reports keep file and line, and objects
# and links are much smaller. The benchmarks are not built here: they are
# measured without sanitizers (docs/benchmarks.md).
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVD_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DQVD_BUILD_BENCH=OFF >/dev/null
cmake --build build/test

# The tests' files go to a scratch folder, on a RAM file system when the
# machine has one with room to spare: the crash, fault and repair tests sync
# thousands of files, and on a disk most of their time was the wait for the
# device. No test can see that wait (a killed process leaves its writes in
# the page cache; failed writes and syncs come from the file-layer wrappers),
# and every call is still made. QVD_TEST_SCRATCH=DIR chooses the folder's
# parent (a disk, to run them there).
scratch_parent=${QVD_TEST_SCRATCH:-}
if [ -z "$scratch_parent" ]; then
  scratch_parent=${TMPDIR:-/tmp}
  if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ] &&
     [ "$(df --output=avail -k /dev/shm | tail -1)" -ge $((4 * 1024 * 1024)) ]; then
    scratch_parent=/dev/shm
  fi
fi
scratch=$(mktemp -d "$scratch_parent/qvdatfix-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
chmod 0755 "$scratch"
# Open to every user, as /tmp is: a test may switch to another user.
mkdir -m 1777 "$scratch/root"
echo "Test files in $scratch"
(cd build/test && TMPDIR="$scratch/root" TEST_TMPDIR="$scratch/root" \
   ctest --output-on-failure --no-tests=error -j "$(nproc)")

# The unprivileged pass. The test executables are copied where that user can
# run them, and HOME, TMPDIR and the QVDATFIX_* roots point into a folder it
# owns, so nothing of root's is read or written. Every executable named
# *_tests under the platform, foundation, storage and cursor build folders is run,
# whatever sub-folders hold them: each as the GoogleTest shards CTest runs it
# as (every n-th test; a heavy executable has more), as many at once as
# there are cores, the longest first, so that one long executable does not
# end the pass alone.
unprivileged_pass() {
  local user=nobody
  if [ "$(id -u)" -ne 0 ]; then
    echo "Unprivileged pass skipped: it runs only as root, which can switch to '$user'."
    return 0
  fi
  local uid gid
  uid=$(id -u "$user") || { echo "Unprivileged pass: no user '$user'" >&2; return 1; }
  gid=$(id -g "$user")

  # The longest first, by the times CTest has just recorded for their shards.
  local costs=build/test/Testing/Temporary/CTestCostData.txt
  [ -f "$costs" ] || costs=/dev/null
  local -a tests
  mapfile -t tests < <(find build/test/platform build/test/engine/foundation build/test/engine/storage build/test/engine/cursors \
                         -type f -executable -name '*_tests' |
                       awk -v costs="$costs" '
                         BEGIN { while ((getline line < costs) > 0) {
                                   split(line, field, " "); split(field[1], test, "/"); cost[test[1]] += field[3] } }
                         { n = split($0, path, "/"); printf "%.3f %s\n", cost[path[n]], $0 }' |
                       sort -k1,1nr -k2 | cut -d' ' -f2-)
  if [ ${#tests[@]} -eq 0 ]; then
    echo "Unprivileged pass: no test executables found" >&2
    return 1
  fi

  local work="$scratch/unprivileged"
  mkdir -m 0755 "$work" "$work/bin" "$work/logs"
  mkdir -m 0700 "$work/home"
  chown "$uid:$gid" "$work/home"

  # The environment of the tests: nothing of root's, sanitizer options kept.
  local -a environment=(PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" TMPDIR="$work/home"
                        TEST_TMPDIR="$work/home"
                        QVDATFIX_REGISTRY="$work/home/registry.reg"
                        QVDATFIX_SHARES="$work/home/shares" QVDATFIX_DRIVES="$work/home/drives")
  # Left out: the sweeps that kill or fail a child at each step of one
  # operation and the fuzzers that damage its files byte by byte. Each
  # repeats the opens, creations and renames of a single run of the same
  # operation, which the pass runs in the shorter tests beside them; as
  # root they all run. They are a third of the cursor tests' time.
  environment+=("GTEST_FILTER=-*Dying*:*AtAnyStep*:*FuzzTest.*:*Flipped*")
  local option
  for option in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    if [ -n "${!option+set}" ]; then environment+=("$option=${!option}"); fi
  done

  # The shards of each executable: CTest's tests <executable>/1 .. /N.
  local -A shards_of=()
  local executable count
  while read -r executable count; do
    shards_of[$executable]=$count
  done < <(cd build/test && ctest -N |
             sed -n 's|^ *Test *#[0-9]*: \([^/ ]*\)/\([0-9]*\)$|\1 \2|p' |
             awk '{ if ($2 > most[$1]) most[$1] = $2 } END { for (t in most) print t, most[t] }')
  local -a names
  local -A shards_of_name=()
  local test name jobs=0
  for test in "${tests[@]}"; do
    # A name per build path: platform/platform_tests -> platform_platform_tests.
    name=$(realpath --relative-to=build/test "$test" | tr / _)
    install -m 0755 "$test" "$work/bin/$name"
    names+=("$name")
    shards_of_name[$name]=${shards_of[$(basename "$test")]:-3}
    jobs=$((jobs + shards_of_name[$name]))
  done
  echo "Unprivileged pass as '$user' (uid $uid): ${#names[@]} test executables, $jobs shards"

  local -A job_of=()
  local slots running=0 failed=0 shard shards job pid status
  slots=$(nproc)
  # Waits for one shard to end and reports it.
  reap() {
    if wait -n -p pid; then status=0; else status=$?; fi
    job=${job_of[$pid]}
    running=$((running - 1))
    if [ "$status" -eq 0 ]; then
      echo "  $job: $(grep -E '^\[  PASSED  \]' "$work/logs/$job.log" || echo 'passed')"
    else
      echo "  $job: FAILED"
      cat "$work/logs/$job.log"
      failed=1
    fi
  }
  for name in "${names[@]}"; do
    shards=${shards_of_name[$name]}
    for ((shard = 0; shard < shards; ++shard)); do
      [ "$running" -lt "$slots" ] || reap
      job="$name.$((shard + 1))-of-$shards"
      (
        cd "$work/home"
        exec setpriv --reuid="$uid" --regid="$gid" --clear-groups -- \
          env -i "${environment[@]}" GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
          "$work/bin/$name" --gtest_brief=1
      ) </dev/null >"$work/logs/$job.log" 2>&1 &
      job_of[$!]=$job
      running=$((running + 1))
    done
  done
  while [ "$running" -gt 0 ]; do reap; done
  return $failed
}
unprivileged_pass
