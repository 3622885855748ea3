#!/usr/bin/env python3
"""Start-up probe for bench/startup.sh: starts a program on a data folder and
measures, in milliseconds, exec to the first answered GET /api/health (or, with
--window, until the program's window is mapped on the X display), then the
resident size after the program has been idle for two seconds. With --sqlite
the program is the sqlite3 shell: exec to its answer of a count of the tasks
in the folder's database, then its resident size after two idle seconds with
the database still open.

Usage: startup_probe.py [--window | --sqlite] [--runs N] PROGRAM DATA_FOLDER
Prints: "<median ms> <median idle KiB>"
"""
import argparse, os, re, signal, socket, statistics, subprocess, sys, time

READY = re.compile(rb"\xe4\xb8\xad\xe5\xbf\x83\xe6\x9c\x8d\xe5\x8a\xa1\xe5\xb0\xb1\xe7\xbb\xaa \xe2\x86\x92 http://([0-9.]+):([0-9]+)")


def health_answered(host, port):
    try:
        with socket.create_connection((host, port), timeout=1) as s:
            s.sendall(b"GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            return s.recv(16).startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def window_mapped():
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return "Tamrisk" in out


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_run(program, data, window):
    log = os.path.join(data, "logs", "tamrisk.log")
    offset = os.path.getsize(log) if os.path.exists(log) else 0
    env = dict(os.environ, TAMRISK_DATA=data, TAMRISK_LISTEN="127.0.0.1:0")
    if window:
        env.pop("TAMRISK_HEADLESS", None)
    else:
        env["TAMRISK_HEADLESS"] = "1"
    start = time.perf_counter_ns()
    proc = subprocess.Popen([program], env=env, stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        address = None
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                sys.exit(f"the program ended early with status {proc.returncode}")
            if address is None and os.path.exists(log):
                with open(log, "rb") as f:
                    f.seek(offset)
                    m = READY.search(f.read())
                if m:
                    address = (m.group(1).decode(), int(m.group(2)))
            if address and (window_mapped() if window else health_answered(*address)):
                break
            # xwininfo is a process of its own: ask it less often.
            time.sleep(0.005 if window else 0.0005)
        else:
            sys.exit("the program did not get ready in 60 s")
        elapsed = (time.perf_counter_ns() - start) / 1e6
        time.sleep(2)
        idle = resident_kib(proc.pid)
        return elapsed, idle
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def one_sqlite_run(program, data):
    database = os.path.join(data, "tamrisk.db")
    start = time.perf_counter_ns()
    proc = subprocess.Popen([program, database], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    try:
        proc.stdin.write(b"SELECT count(*) FROM task;\n")
        proc.stdin.flush()
        if not proc.stdout.readline():
            sys.exit("the sqlite3 shell gave no answer")
        elapsed = (time.perf_counter_ns() - start) / 1e6
        time.sleep(2)
        return elapsed, resident_kib(proc.pid)
    finally:
        proc.stdin.close()
        proc.wait(10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--window", action="store_true")
    parser.add_argument("--sqlite", action="store_true")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("program")
    parser.add_argument("data")
    args = parser.parse_args()
    times, sizes = [], []
    for i in range(args.runs):
        if args.sqlite:
            elapsed, idle = one_sqlite_run(args.program, args.data)
        else:
            elapsed, idle = one_run(args.program, args.data, args.window)
        times.append(elapsed)
        sizes.append(idle)
    print(f"{statistics.median(times):.1f} {int(statistics.median(sizes))}")


if __name__ == "__main__":
    main()
