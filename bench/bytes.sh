#!/usr/bin/env bash
# Uploads, downloads and document saves beside an in-process copy + fsync,
# nginx and the same durable work done directly (bench/bytes.py says what it
# prints). BYTES_COMPARE=<program> adds another build of the program to the
# same rounds; BYTES_ROUNDS and BYTES_SECONDS set the rounds and their length,
# BYTES_ROWS which figures (upload,download,save).
#   bench/bytes.sh <build dir>
set -euo pipefail
build=${1:-build-release}
args=(--program "$build/tamrisk" --rounds "${BYTES_ROUNDS:-7}" --seconds "${BYTES_SECONDS:-2}"
      --rows "${BYTES_ROWS:-upload,download,save}")
[ -z "${BYTES_COMPARE:-}" ] || args+=(--compare "$BYTES_COMPARE")
exec python3 "$(dirname "$0")/bytes.py" "${args[@]}"
