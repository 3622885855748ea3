#!/usr/bin/env bash
# Load benchmark of the HTTP server beside nginx on loopback, serving the same
# bytes: GET /api/health and a 100 KB static file. Prints requests per second,
# p99 latency and the ratios (goal: at least 0.8 of nginx's rate, p99 at most
# twice nginx's).
#   bench/http_load.sh <build dir>
set -euo pipefail
build=${1:-build-release}
server_bin="$build/http_bench_server"
duration=${HTTP_BENCH_DURATION:-10s}
connections=${HTTP_BENCH_CONNECTIONS:-64}
threads=${HTTP_BENCH_THREADS:-4}

command -v wrk >/dev/null || { echo "http_load: wrk is missing (scripts/setup installs it)"; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || { echo "http_load: nginx is missing (scripts/setup installs it)"; exit 1; }
[ -x "$server_bin" ] || { echo "http_load: $server_bin is missing"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

web="$work/web"
mkdir -p "$web/api" "$work/nginx"
printf '<!doctype html><title>bench</title>' > "$web/index.html"
head -c 102400 /dev/urandom > "$web/file.bin"
printf '{"ok":true,"version":"0.0.0"}' > "$web/api/health"
# Run as root, nginx's workers drop to an unprivileged user: they must be able
# to read the folder, or they answer 403 and the comparison means nothing.
chmod -R a+rX "$work"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ours_port=$(free_port)
nginx_port=$(free_port)

"$server_bin" "$web" "$ours_port" > "$work/ours.log" 2>&1 &
pids+=($!)

cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $web;
    location = /api/health { default_type application/json; }
    location / { default_type application/octet-stream; }
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" > "$work/nginx/stdout.log" 2>&1 &
pids+=($!)

wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "http_load: nothing listens on port $1"
  exit 1
}
wait_port "$ours_port"
wait_port "$nginx_port"

# Both servers must answer 200 with the very bytes of the file before any
# figure is worth printing.
check_same() {
  local url=$1 expected=$2 got
  got=$(curl -s -o "$work/answer" -w '%{http_code}' "$url")
  if [ "$got" != 200 ] || ! cmp -s "$work/answer" "$expected"; then
    echo "http_load: $url answers $got, not the 200 with the file's bytes"
    exit 1
  fi
}
check_same "http://127.0.0.1:$ours_port/file.bin" "$web/file.bin"
check_same "http://127.0.0.1:$nginx_port/file.bin" "$web/file.bin"

# Requests per second and the 99% latency in microseconds, from wrk --latency.
measure() {
  local out rps p99
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "$1")
  if grep -q "Non-2xx or 3xx" <<<"$out"; then
    echo "http_load: $1 gave error answers under load" >&2
    exit 1
  fi
  rps=$(awk '/Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  p99=$(python3 -c "import re,sys; m=re.match(r'([0-9.]+)(us|ms|s)$', sys.argv[1]); print(float(m.group(1))*{'us':1,'ms':1e3,'s':1e6}[m.group(2)])" "$p99")
  echo "$rps $p99"
}

# A second of load on each server first, so that neither is measured while
# its threads, caches and connections are still being set up.
for port in "$ours_port" "$nginx_port"; do
  wrk -t"$threads" -c"$connections" -d1s "http://127.0.0.1:$port/api/health" >/dev/null
done

printf '%-12s %12s %12s %12s %12s %10s %10s\n' target ours_rps nginx_rps ours_p99_us nginx_p99_us rps_ratio p99_ratio
for target in /api/health /file.bin; do
  read -r ours_rps ours_p99 < <(measure "http://127.0.0.1:$ours_port$target")
  read -r nginx_rps nginx_p99 < <(measure "http://127.0.0.1:$nginx_port$target")
  python3 - "$target" "$ours_rps" "$nginx_rps" "$ours_p99" "$nginx_p99" <<'PY'
import sys
t = sys.argv[1]
orps, nrps, op, np_ = map(float, sys.argv[2:])
print(f"{t:<12} {orps:12.0f} {nrps:12.0f} {op:12.0f} {np_:12.0f} {orps/nrps:10.2f} {op/np_:10.2f}")
PY
done
