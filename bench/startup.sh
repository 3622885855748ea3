#!/usr/bin/env bash
# Start-up time: from exec of the program to the first answered
# GET /api/health, on an empty data folder and on one holding 10,000 tasks,
# beside the time the sqlite3 shell takes to open the same database and read
# schema_version. Usage: bench/startup.sh <build dir>
set -euo pipefail
build=${1:?usage: bench/startup.sh <build dir>}
program="$build/tamrisk"
runs=${STARTUP_RUNS:-5}
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

work=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

now_ns() { date +%s%N; }

# Starts the program on a data folder, waits for the first answered health
# check, prints the milliseconds it took, and stops the program again.
time_to_health() {
  local data=$1 log="$1/logs/tamrisk.log" address="" start end
  [ -f "$log" ] && : >"$log"
  start=$(now_ns)
  TAMRISK_DATA="$data" TAMRISK_LISTEN=127.0.0.1:0 TAMRISK_HEADLESS=1 "$program" 2>"$work/stderr" &
  pid=$!
  # The bound port is known once the program logs it.
  until [ -n "$address" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "the program ended early:" >&2; cat "$work/stderr" >&2; exit 1; }
    address=$(grep -o '中心服务就绪 → http://[0-9.:]*' "$log" 2>/dev/null | head -1 | sed 's/.*http:\/\///' || true)
  done
  until curl -fs -o /dev/null "http://$address/api/health"; do
    kill -0 "$pid" 2>/dev/null || { echo "the program ended early:" >&2; cat "$work/stderr" >&2; exit 1; }
  done
  end=$(now_ns)
  kill -TERM "$pid"
  wait "$pid" || true
  pid=""
  echo $(( (end - start) / 1000000 ))
}

time_sqlite() {
  local db=$1 start end
  start=$(now_ns)
  sqlite3 "$db" 'SELECT max(version) FROM schema_version' >/dev/null
  end=$(now_ns)
  echo $(( (end - start) / 1000000 ))
}

median() { tr ' ' '\n' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Fills a database the program has created with 10,000 copies of one of its
# demo tasks under new ids.
fill_tasks() {
  local db=$1 columns select
  columns=$(sqlite3 "$db" "SELECT group_concat(name, ',') FROM pragma_table_info('task')")
  select=$(echo "$columns" | tr ',' '\n' | sed "s/^id\$/printf('bench-%05d', n.i)/" | paste -sd, -)
  sqlite3 "$db" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
                 INSERT INTO task ($columns) SELECT $select FROM n, (SELECT * FROM task LIMIT 1);"
}

report() {
  local name=$1 data=$2 program_ms=() sqlite_ms=() p s
  for _ in $(seq "$runs"); do
    # Today's backup would be made on the first run only; keep every run alike.
    rm -rf "$data/backups"
    program_ms+=("$(time_to_health "$data")")
    sqlite_ms+=("$(time_sqlite "$data/tamrisk.db")")
  done
  p=$(echo "${program_ms[*]}" | median)
  s=$(echo "${sqlite_ms[*]}" | median)
  printf '%-16s exec→health %5s ms   sqlite3 open+schema_version %4s ms   ratio %s\n' "$name" "$p" "$s" \
    "$(awk -v p="$p" -v s="$s" 'BEGIN { if (s > 0) printf "%.1f", p / s; else print "n/a" }')"
}

# The empty folder is measured from scratch each run.
empty_runs=()
for _ in $(seq "$runs"); do
  rm -rf "$work/empty"
  mkdir -p "$work/empty"
  empty_runs+=("$(time_to_health "$work/empty")")
done
sqlite_empty=$(time_sqlite "$work/empty/tamrisk.db")
p=$(echo "${empty_runs[*]}" | median)
printf '%-16s exec→health %5s ms   sqlite3 open+schema_version %4s ms   ratio %s\n' "empty folder" "$p" "$sqlite_empty" \
  "$(awk -v p="$p" -v s="$sqlite_empty" 'BEGIN { if (s > 0) printf "%.1f", p / s; else print "n/a" }')"

mkdir -p "$work/full"
time_to_health "$work/full" >/dev/null
fill_tasks "$work/full/tamrisk.db"
report "10,000 tasks" "$work/full"
