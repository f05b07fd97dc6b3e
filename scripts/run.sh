#!/usr/bin/env bash
# Sets up, builds orcactl, and runs it on the simulated camera. Arguments go to orcactl (default: info).
set -euo pipefail
cd "$(dirname "$0")/.."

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
    set -- info
fi
exec build/bin/orcactl "$@"
