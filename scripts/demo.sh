#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the
# tool on a demo setup.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release

echo
echo "Built the platform layer and the engine foundation in build/release."
echo "The QvDatFix window does not exist yet, so there is nothing to start;"
echo "run 'bash scripts/test.sh' to build and run the tests."
