#!/usr/bin/env bash
# The full crash trials: CRASH_TRIALS (default 100) SIGKILLs of the real
# program under concurrent writes, each followed by a restart and the checks of
# bench/crash_trials.py; prints trials, acknowledged writes and losses.
# Usage: bench/crash_trials.sh <build folder>
set -euo pipefail
build=${1:-build-release}
here=$(cd "$(dirname "$0")" && pwd)
exec /usr/bin/python3 "$here/crash_trials.py" --program "$build/tamrisk" --trials "${CRASH_TRIALS:-100}"
