#!/usr/bin/env bash
# The full load soak: SOAK_CLIENTS (default 64) clients for SOAK_SECONDS
# (default 60) against one instance of the real program; prints requests,
# errors, 429s and p99 per route (bench/soak.py).
# Usage: bench/soak.sh <build folder>
set -euo pipefail
build=${1:-build-release}
here=$(cd "$(dirname "$0")" && pwd)
exec /usr/bin/python3 "$here/soak.py" --program "$build/tamrisk" \
  --clients "${SOAK_CLIENTS:-64}" --seconds "${SOAK_SECONDS:-60}"
