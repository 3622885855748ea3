#!/usr/bin/env bash
# Sync through the relay beside `sqlite3 .backup`, and the relay's request
# rates on both of its stores (bench/sync_bench.py says what it prints).
#   bench/sync.sh <build dir>
set -euo pipefail
exec python3 "$(dirname "$0")/sync_bench.py" "${1:-build-release}"
