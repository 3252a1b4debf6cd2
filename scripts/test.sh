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
# measured without sanitizers (README, "Benchmarks").
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVD_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DQVD_BUILD_BENCH=OFF >/dev/null
cmake --build build/test
(cd build/test && ctest --output-on-failure --no-tests=error -j "$(nproc)")

# The unprivileged pass. The test executables are copied where that user can
# run them, and HOME, TMPDIR and the QVDATFIX_* roots point into a folder it
# owns, so nothing of root's is read or written. Every executable named
# *_tests under the platform, foundation, storage and cursor build folders is run,
# whatever sub-folders hold them.
work=""
unprivileged_pass() {
  local user=nobody
  if [ "$(id -u)" -ne 0 ]; then
    echo "Unprivileged pass skipped: it runs only as root, which can switch to '$user'."
    return 0
  fi
  local uid gid
  uid=$(id -u "$user") || { echo "Unprivileged pass: no user '$user'" >&2; return 1; }
  gid=$(id -g "$user")

  local -a tests
  mapfile -t tests < <(find build/test/platform build/test/engine/foundation build/test/engine/storage build/test/engine/cursors \
                         -type f -executable -name '*_tests' | sort)
  if [ ${#tests[@]} -eq 0 ]; then
    echo "Unprivileged pass: no test executables found" >&2
    return 1
  fi

  work=$(mktemp -d /tmp/qvdatfix-unprivileged.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  chmod 0755 "$work"
  mkdir -m 0755 "$work/bin" "$work/logs"
  mkdir -m 0700 "$work/home"
  chown "$uid:$gid" "$work/home"

  # The environment of the tests: nothing of root's, sanitizer options kept.
  local -a environment=(PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/home" TMPDIR="$work/home"
                        QVDATFIX_REGISTRY="$work/home/registry.reg"
                        QVDATFIX_SHARES="$work/home/shares" QVDATFIX_DRIVES="$work/home/drives")
  local option
  for option in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    if [ -n "${!option+set}" ]; then environment+=("$option=${!option}"); fi
  done

  echo "Unprivileged pass as '$user' (uid $uid): ${#tests[@]} test executables"
  local -a pids names
  local test name
  for test in "${tests[@]}"; do
    # A name per build path: platform/platform_tests -> platform_platform_tests.
    name=$(realpath --relative-to=build/test "$test" | tr / _)
    install -m 0755 "$test" "$work/bin/$name"
    (
      cd "$work/home"
      exec setpriv --reuid="$uid" --regid="$gid" --clear-groups -- \
        env -i "${environment[@]}" "$work/bin/$name" --gtest_brief=1
    ) </dev/null >"$work/logs/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
  done

  local failed=0 i
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      echo "  ${names[$i]}: $(grep -E '^\[  PASSED  \]' "$work/logs/${names[$i]}.log" || echo 'passed')"
    else
      echo "  ${names[$i]}: FAILED"
      cat "$work/logs/${names[$i]}.log"
      failed=1
    fi
  done
  return $failed
}
unprivileged_pass
