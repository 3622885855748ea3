#!/usr/bin/env bash
# The longer fuzzer runs: each fuzzer of fuzz/ for TAMRISK_FUZZ_SECONDS
# (default 120) over a copy of its seeds, four at a time, then one line per
# fuzzer with its executions and whether it found a crash.
# Usage: bench/fuzz.sh <build folder>
set -uo pipefail
build=${1:-build-release}
seconds=${TAMRISK_FUZZ_SECONDS:-120}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -a names=()
[ -x "$build/fuzz/json_reader_fuzz" ] && names+=("json_reader_fuzz:$build/fuzz/json_reader_fuzz")
for f in "$build"/fuzz-targets/*_fuzz; do
  [ -x "$f" ] && names+=("$(basename "$f"):$f")
done
if [ ${#names[@]} -eq 0 ]; then
  echo "no fuzzers built (clang missing?)"
  exit 0
fi

run_one() {
  local name=$1 binary=$2
  mkdir -p "$work/$name"
  [ -d "$source_dir/fuzz/corpus/$name" ] && cp "$source_dir/fuzz/corpus/$name"/* "$work/$name/" 2>/dev/null
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$work/$name-" "$work/$name" >"$work/$name.log" 2>&1
  echo $? >"$work/$name.rc"
}

running=0
for entry in "${names[@]}"; do
  run_one "${entry%%:*}" "${entry#*:}" &
  running=$((running + 1))
  if [ $running -ge 4 ]; then wait -n; running=$((running - 1)); fi
done
wait

failed=0
printf '%-24s %14s %8s\n' fuzzer executions crashes
for entry in "${names[@]}"; do
  name=${entry%%:*}
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$name.log" | grep -o '[0-9]*$')
  crashes=0
  if [ "$(cat "$work/$name.rc")" != 0 ]; then crashes=1; failed=1; fi
  printf '%-24s %14s %8s\n' "$name" "${runs:-?}" "$crashes"
  if [ $crashes != 0 ]; then
    grep -E 'ERROR|runtime error|SUMMARY' "$work/$name.log" | head -5
    mkdir -p "$build/fuzz-crashes" && cp "$work/$name"-* "$build/fuzz-crashes/" 2>/dev/null
  fi
done
exit $failed
