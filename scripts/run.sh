#!/usr/bin/env bash
# Sets up, builds orcactl, and runs it on the simulated camera. Arguments go to orcactl; without
# any, the main job: stream 30 frames of 640 x 480 RGB24 with the still pin open, press the
# camera's button at frame 10, and leave the pictures in pictures/ (frame-NNNNN.bmp, still-NNNNN.bmp).
set -euo pipefail
cd "$(dirname "$0")/.."

# The compiler cache (when installed) is shared by every clone: paths are taken relative to the
# clone, and the build folder's name stays out of the hash.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=1

bash scripts/setup.sh
mkdir -p build
log=build/run-build.log
echo "run: building orcactl (the first build takes a few minutes; log in $log)" >&2
if ! { cmake --preset default && cmake --build --preset default --target orcactl; } >"$log" 2>&1; then
    echo "run: the build failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
fi

if [ $# -eq 0 ]; then
    set -- stream --frames 30 --still --button-at 10 --out pictures
fi
exec build/bin/orcactl "$@"
