#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the sanitizer build (ASan + UBSan).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

for preset in default sanitize; do
    echo "== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    echo "== $preset tests"
    ctest --preset "$preset"
done
