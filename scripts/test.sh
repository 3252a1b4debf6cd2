#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVD_SANITIZE=ON >/dev/null
cmake --build build/test
cd build/test
ctest --output-on-failure --no-tests=error -j "$(nproc)"
