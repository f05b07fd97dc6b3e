#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, the sanitizer build (ASan + UBSan), then
# the ThreadSanitizer build of the threaded tests.
set -euo pipefail
cd "$(dirname "$0")/.."

# The compiler cache (when installed) is shared by every clone: paths are taken relative to the
# clone, and the build folder's name stays out of the hash.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=1

bash scripts/setup.sh

# The ThreadSanitizer build only builds and runs the programs whose tests use the driver's
# threads (driver, stream class, system): see the tsan presets.
for preset in default sanitize tsan; do
    echo "== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    echo "== $preset tests"
    ctest --preset "$preset"
done
