#!/usr/bin/env bash
# Start-up: exec of the program to its first answered GET /api/health
# (median of STARTUP_RUNS, 20 by default) and its resident size after two idle
# seconds, on the restart of a data folder holding only the demo data and of
# one holding 10,000 tasks. Side by side: the program with a display (Xvfb)
# until its window is mapped, and the sqlite3 shell opening the same database.
# Goals: headless restart within 50 ms, headless idle resident within 15 MB.
# Usage: bench/startup.sh <build dir>
set -euo pipefail
build=${1:?usage: bench/startup.sh <build dir>}
program="$build/tamrisk"
runs=${STARTUP_RUNS:-20}
here=$(cd "$(dirname "$0")/.." && pwd)
probe="$here/tools/startup_probe.py"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 1; }

work=$(mktemp -d)
xvfb=""
cleanup() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home"
mkdir -p "$HOME"

median() { tr ' ' '\n' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

time_sqlite() {
  local db=$1 times=() start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    sqlite3 "$db" 'SELECT count(*) FROM task' >/dev/null
    end=$(date +%s%N)
    times+=("$(( (end - start) / 1000 ))")
  done
  echo "${times[*]}" | median | awk '{printf "%.1f", $1 / 1000}'
}

# Fills a database the program has created with 10,000 copies of one of its
# demo tasks under new ids.
fill_tasks() {
  local db=$1 columns select
  columns=$(sqlite3 "$db" "SELECT group_concat(name, ',') FROM pragma_table_info('task')")
  select=$(echo "$columns" | tr ',' '\n' | sed "s/^id\$/printf('bench-%05d', n.i)/" | paste -sd, -)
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

printf '%-14s %-28s %10s %14s\n' "data folder" "what" "ready ms" "idle RSS MiB"
row() { printf '%-14s %-28s %10s %14s\n' "$1" "$2" "$3" "$4"; }

measure() {
  local name=$1 data=$2 out
  out=$(python3 "$probe" --runs "$runs" "$program" "$data")
  row "$name" "headless, exec→health" "${out% *}" "$(awk -v k="${out#* }" 'BEGIN{printf "%.1f", k/1024}')"
  if [ -n "$display" ]; then
    out=$(DISPLAY=$display python3 "$probe" --window --runs "$(( runs < 5 ? runs : 5 ))" "$program" "$data")
    row "$name" "window, exec→mapped" "${out% *}" "$(awk -v k="${out#* }" 'BEGIN{printf "%.1f", k/1024}')"
  else
    row "$name" "window, exec→mapped" "-" "(no Xvfb)"
  fi
  row "$name" "sqlite3 open + count" "$(time_sqlite "$data/tamrisk.db")" "-"
}

# One first start makes each folder; every measured run is a restart.
python3 "$probe" --runs 1 "$program" "$work/demo" >/dev/null
measure "demo data" "$work/demo"

python3 "$probe" --runs 1 "$program" "$work/full" >/dev/null
fill_tasks "$work/full/tamrisk.db"
measure "10,000 tasks" "$work/full"
