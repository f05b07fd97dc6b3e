#!/usr/bin/env bash
# Sets up, builds, and runs orcactl on the simulated camera. Arguments go to orcactl (default: info).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null

if [ $# -eq 0 ]; then
    set -- info
fi
exec build/bin/orcactl "$@"
