#!/usr/bin/env bash
# Start-up: exec of the program to its first answered GET /api/health
# (median of STARTUP_RUNS, 20 by default) and its resident size after two idle
# seconds, on the restart of a data folder holding only the demo data and of
# one holding 10,000 tasks. Side by side: the program with a display (Xvfb)
# until its window is mapped, and the sqlite3 shell opening the same database.
# Goals: headless restart within 50 ms, headless idle resident within 15 MB.
# STARTUP_COMPARE=<program> adds the same rows for another build of the
# program (an older one, say), measured in the same run on the same folders.
# Usage: bench/startup.sh <build dir>
set -euo pipefail
build=${1:?usage: bench/startup.sh <build dir>}
program="$build/tamrisk"
runs=${STARTUP_RUNS:-20}
window_runs=${STARTUP_WINDOW_RUNS:-$runs}
compare=${STARTUP_COMPARE:-}
here=$(cd "$(dirname "$0")/.." && pwd)
probe="$here/tools/startup_probe.py"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
[ -z "$compare" ] || [ -x "$compare" ] || { echo "no program at $compare" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 1; }

work=$(mktemp -d)
xvfb=""
cleanup() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home"
mkdir -p "$HOME"

# Fills a database the program has created with 10,000 copies of one of its
# demo tasks under new ids, without the demo task's listing (its own text).
fill_tasks() {
  local db=$1 columns select
  columns=$(sqlite3 "$db" "SELECT group_concat(name, ',') FROM pragma_table_info('task')")
  select=$(echo "$columns" | tr ',' '\n' | sed -e "s/^id\$/printf('bench-%05d', n.i)/" -e "s/^listing\$/NULL/" |
    paste -sd, -)
  sqlite3 "$db" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
                 INSERT INTO task ($columns) SELECT $select FROM n, (SELECT * FROM task LIMIT 1);"
}

# A display for the window runs, when Xvfb is there.
display=""
if command -v Xvfb >/dev/null && command -v xwininfo >/dev/null && [ -f "$build/libtamrisk_gui.so" ]; then
  for n in $(seq 90 110); do
    [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
    display=":$n"
    break
  done
fi

printf '%-14s %-34s %10s %14s\n' "data folder" "what" "ready ms" "idle RSS MiB"
row() { printf '%-14s %-34s %10s %14s\n' "$1" "$2" "$3" "$4"; }
# One probe's "<ms> <KiB>" as a row.
probe_row() {
  local name=$1 what=$2 out=$3
  row "$name" "$what" "${out% *}" "$(awk -v k="${out#* }" 'BEGIN{printf "%.1f", k/1024}')"
}

measure_program() {
  local name=$1 data=$2 label=$3 binary=$4
  probe_row "$name" "$label headless, exec→health" "$(python3 "$probe" --runs "$runs" "$binary" "$data")"
  if [ -n "$display" ]; then
    probe_row "$name" "$label window, exec→mapped" \
      "$(DISPLAY=$display python3 "$probe" --window --runs "$window_runs" "$binary" "$data")"
  else
    row "$name" "$label window, exec→mapped" "-" "(no Xvfb)"
  fi
}

measure() {
  local name=$1 data=$2
  measure_program "$name" "$data" "" "$program"
  [ -z "$compare" ] || measure_program "$name" "$data" "compared:" "$compare"
  probe_row "$name" "sqlite3 shell, exec→count" "$(python3 "$probe" --sqlite --runs "$runs" "$(command -v sqlite3)" "$data")"
}

# One first start makes each folder; every measured run is a restart.
python3 "$probe" --runs 1 "$program" "$work/demo" >/dev/null
measure "empty (demo)" "$work/demo"

python3 "$probe" --runs 1 "$program" "$work/full" >/dev/null
fill_tasks "$work/full/tamrisk.db"
measure "10,000 tasks" "$work/full"
