#!/usr/bin/env bash
# GET /api/export.ics of a 10,000-task calendar beside a naive script writing
# the same calendar (bench/export_feed.py says what it prints).
#   bench/export_feed.sh <build dir> [<other program> ...]
set -euo pipefail
build=${1:-build-release}
shift || true
exec python3 "$(dirname "$0")/export_feed.py" "$build/tamrisk" "$@"
