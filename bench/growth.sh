#!/usr/bin/env bash
# How the hot requests' cost grows from a small workspace to a large one
# (bench/growth.py says what it prints).
#   bench/growth.sh <build dir> [<other program> ...]
set -euo pipefail
build=${1:-build-release}
shift || true
exec python3 "$(dirname "$0")/growth.py" "$build/tamrisk" "$@"
