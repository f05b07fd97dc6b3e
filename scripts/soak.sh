#!/usr/bin/env bash
# Soak run: builds the soak program in the benchmark build (build-bench/) and streams from the
# simulated camera for SECONDS (default 120) with a fault every FAULT_EVERY frames (default 25).
# Prints frames delivered, faults injected, pipe recoveries and pool figures; exit 1 on a leak or
# a stream that stopped delivering. Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build build-bench --target soak
exec build-bench/bin/soak "${1:-120}" "${2:-25}"
