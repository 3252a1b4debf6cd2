#!/usr/bin/env bash
# Builds everything with ThreadSanitizer in build/tsan and runs the test
# executables of the platform layer, the engine, the cleaner (its
# window included) and the list view there, one after the other. Arguments go
# to every executable (e.g. --gtest_repeat=5, --gtest_filter=...). Fails when
# a test fails or TSAN reports anything not suppressed in scripts/tsan.supp.
# Not part of the test command (scripts/test.sh): TSAN excludes the
# AddressSanitizer build, and it is slower.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVD_TSAN=ON \
      -DQVD_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan

# ignore_noninstrumented_modules: the memory calls (memcpy, free, ...) that
# uninstrumented libraries such as Qt make on their own are not checked; their
# locking is invisible to TSAN, so every such report would be false.
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp ignore_noninstrumented_modules=1 \
halt_on_error=0 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"

# Every executable named *_tests in those build folders, whatever sub-folders
# hold them.
mapfile -t tests < <(find build/tsan/platform build/tsan/engine build/tsan/app \
                       build/tsan/listview -type f -executable -name '*_tests' | sort)
if [ ${#tests[@]} -eq 0 ]; then
  echo "tsan.sh: no test executables found" >&2
  exit 1
fi

failed=()
for test in "${tests[@]}"; do
  echo "== $test"
  if ! "$test" --gtest_brief=1 "$@" </dev/null; then
    failed+=("$test")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "tsan.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "tsan.sh: ${#tests[@]} test executables passed, no race reported"
