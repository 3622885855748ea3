#!/usr/bin/env bash
# Sync through the relay beside `sqlite3 .backup`, and the relay's request
# rates on both of its stores (bench/sync_bench.py says what it prints).
#   bench/sync.sh <build dir> [<build dir to compare> ...]
set -euo pipefail
if [ $# -eq 0 ]; then set -- build-release; fi
exec python3 "$(dirname "$0")/sync_bench.py" "$@"
