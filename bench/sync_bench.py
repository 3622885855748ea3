#!/usr/bin/env python3
"""Sync figures, side by side in one run, medians of interleaved rounds:

1. Two installations A and B in one group through a relay on 127.0.0.1:
   A holds 10,009 tasks; A pushes, a fresh B pulls and lists them all,
   against copying A's database with `sqlite3 .backup` (the physical limit):
   seconds, ratio (goal >= 0.1) and bytes moved.
2. 100 tasks changed on A: A's push, then B's pull (the merge side, goal
   <= 0.2 s), and the bytes moved.
3. The relay's PUT and GET rates on its SQLite store and on PostgreSQL,
   with 1 and 16 clients.

Usage: bench/sync_bench.py <build dir>   (SYNC_BENCH_ROUNDS, default 5)
"""
import http.client
import json
import os
import pwd
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from tamrisk_process import Client, Program, bootstrap_owner  # noqa: E402

ROUNDS = int(os.environ.get("SYNC_BENCH_ROUNDS", "5"))
RATE_SECONDS = float(os.environ.get("SYNC_BENCH_RATE_SECONDS", "2"))
TASKS = 10_000


def fail(text):
    print("sync_bench: " + text, file=sys.stderr)
    sys.exit(1)


class Relay:
    """The relay program on 127.0.0.1:0 with the given store options."""

    def __init__(self, program, options, log):
        self.log = open(log, "wb")
        self.proc = subprocess.Popen([program, "--listen", "127.0.0.1:0"] + options,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = self.proc.stderr.readline().decode()
        marker = "relay listening on "
        if marker not in line:
            fail("the relay did not start: " + line + self.proc.stderr.read().decode())
        host, port = line.split(marker)[1].split(",")[0].rsplit(":", 1)
        self.address = (host, int(port))
        self.url = f"http://{host}:{port}"
        threading.Thread(target=shutil.copyfileobj, args=(self.proc.stderr, self.log),
                         daemon=True).start()

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Postgres:
    """A PostgreSQL server in a folder of its own, on a unix socket only."""

    def __init__(self, folder):
        self.folder = folder
        bins = [f"/usr/lib/postgresql/{v}/bin" for v in ("17", "16", "15", "14", "13")]
        self.bin = next((b for b in bins if os.path.exists(b + "/initdb")), None)
        if not self.bin:
            fail("no PostgreSQL server (scripts/setup installs it)")
        self.prefix = []
        if os.geteuid() == 0:
            user = pwd.getpwnam("postgres")
            os.chown(folder, user.pw_uid, user.pw_gid)
            self.prefix = ["runuser", "-u", "postgres", "--"]
        data = os.path.join(folder, "data")
        self.run([self.bin + "/initdb", "-D", data, "-U", "relay", "--auth=trust", "-E", "UTF8"])
        self.run([self.bin + "/pg_ctl", "-D", data, "-l", os.path.join(folder, "server.log"),
                  "-o", f"-k {folder} -c listen_addresses='' -c max_connections=100", "-w",
                  "start"])
        self.run([self.bin + "/createdb", "-h", folder, "-U", "relay", "relay"])
        self.url = f"postgresql://relay@/relay?host={folder}"

    def run(self, args):
        subprocess.run(self.prefix + args, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def stop(self):
        self.run([self.bin + "/pg_ctl", "-D", os.path.join(self.folder, "data"), "-m", "fast",
                  "stop"])
        shutil.rmtree(self.folder, ignore_errors=True)


def fill_tasks(db):
    """10,000 copies of one of the demo tasks under new ids (the program made
    the table; the copies keep every column of it)."""
    columns = subprocess.check_output(
        ["sqlite3", db, "SELECT group_concat(name, ',') FROM pragma_table_info('task')"],
        text=True).strip()
    select = ",".join("printf('bench-%05d', n.i)" if c == "id" else c for c in columns.split(","))
    subprocess.run(["sqlite3", db,
                    f"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {TASKS}) "
                    f"INSERT INTO task ({columns}) SELECT {select} FROM n, (SELECT * FROM task LIMIT 1);"],
                   check=True)


def call(client, method, path, body=None):
    answer = client.call(method, path, body)
    if answer.status != 200:
        fail(f"{method} {path} answered {answer.status}: {answer.body[:300]!r}")
    return answer


def timed(work):
    start = time.perf_counter()
    value = work()
    return time.perf_counter() - start, value


def median(values):
    return statistics.median(values)


def mib(n):
    return f"{n / 1048576:.1f} MiB"


def two_installations(program, relay_program, work):
    relay = Relay(relay_program, ["--data", os.path.join(work, "relay")],
                  os.path.join(work, "relay.log"))
    env = {"TAMRISK_DEFAULT_RELAY": relay.url}
    a = Program(program, os.path.join(work, "a"))
    a.start(env)
    a_token = bootstrap_owner(a.address)
    a_client = Client(a.address, a_token)
    code = call(a_client, "POST", "/api/sync/invite").json()["code"]
    a_client.close()
    a.stop()
    fill_tasks(a.database)
    a.start(env)
    a_client = Client(a.address, a_token)
    total = int(subprocess.check_output(
        ["sqlite3", a.database, "SELECT count(*) FROM task WHERE deleted_at IS NULL"], text=True))

    # B as it is right after joining: copied afresh for every full round.
    b_template = Program(program, os.path.join(work, "b-template"))
    b_template.start(env)
    b_token = bootstrap_owner(b_template.address)
    call(Client(b_template.address, b_token), "POST", "/api/sync/join", {"code": code})
    b_template.stop()

    full, backup, pushes, pulls, lists = [], [], [], [], []
    envelope_bytes = listing_bytes = 0
    b = None
    for r in range(ROUNDS):
        if b:
            b.stop()
        folder = os.path.join(work, f"b{r}")
        shutil.copytree(b_template.folder, folder)
        b = Program(program, folder)
        b.start(env)
        b_client = Client(b.address, b_token)

        def sync_all():
            t0 = time.perf_counter()
            pushed = call(a_client, "POST", "/api/sync/push").json()
            t1 = time.perf_counter()
            pulled = call(b_client, "POST", "/api/sync/pull").json()
            t2 = time.perf_counter()
            listed = call(b_client, "GET", f"/api/tasks?limit={total + 100}").json()
            t3 = time.perf_counter()
            pushes.append(t1 - t0)
            pulls.append(t2 - t1)
            lists.append(t3 - t2)
            return pushed, pulled, listed

        seconds, (pushed, pulled, listed) = timed(sync_all)
        count = len(listed) if isinstance(listed, list) else len(listed.get("tasks", []))
        if pulled["inserted"] < TASKS or count < total:
            fail(f"B has {count} of {total} tasks after the pull ({pulled})")
        full.append(seconds)
        envelope_bytes = pushed["bytes"]
        copy = os.path.join(work, "backup.db")
        backup.append(timed(lambda: subprocess.run(["sqlite3", a.database, f".backup {copy}"],
                                                   check=True))[0])
        backup_bytes = os.path.getsize(copy)
        os.remove(copy)
    device = call(Client(b.address, b_token), "GET", "/api/sync/status").json()["deviceId"]
    listing = http.client.HTTPConnection(*relay.address)
    listing.request("GET", f"/g/{code.split('.')[1]}?since=0&except={device}")
    listing_bytes = len(listing.getresponse().read())

    ratio = median(backup) / median(full)
    print(f"full sync of {total} tasks (A push, fresh B pull, B lists them), {ROUNDS} rounds:")
    print(f"  A push + B pull + B list   {median(full):8.3f} s   (push {median(pushes):.3f}, "
          f"pull {median(pulls):.3f}, list {median(lists):.3f})")
    print(f"  sqlite3 .backup of A       {median(backup):8.3f} s")
    print(f"  ratio backup / sync        {ratio:8.3f}    (goal >= 0.1)")
    print(f"  bytes: PUT {mib(envelope_bytes)}, GET {mib(listing_bytes)}, "
          f"backup file {mib(backup_bytes)}")

    # 100 changed tasks, B holding everything already.
    inc_push, inc_pull = [], []
    b_client = Client(b.address, b_token)
    for r in range(ROUNDS):
        for i in range(100):
            call(a_client, "PATCH", f"/api/tasks/bench-{r * 100 + i + 1:05d}",
                 {"title": f"changed {r}.{i}"})
        t, pushed = timed(lambda: call(a_client, "POST", "/api/sync/push").json())
        inc_push.append(t)
        t, pulled = timed(lambda: call(b_client, "POST", "/api/sync/pull").json())
        if pulled["updated"] != 100:
            fail(f"the incremental pull updated {pulled['updated']} tasks, not 100")
        inc_pull.append(t)
    print(f"100 tasks changed on A, {ROUNDS} rounds:")
    print(f"  A push                     {median(inc_push):8.3f} s")
    print(f"  B pull (merge side)        {median(inc_pull):8.3f} s   (goal <= 0.2)")
    print(f"  bytes: PUT {mib(pushed['bytes'])}, GET {mib(listing_bytes)} for 100 changed rows")
    b.stop()
    a.stop()
    relay.stop()


def rates(relay_program, options, work, name):
    relay = Relay(relay_program, options, os.path.join(work, f"relay-{name}.log"))
    body = os.urandom(32 * 1024).hex().encode()  # a 64 KiB envelope's worth
    # The group others read: two devices' newest packs.
    seed = http.client.HTTPConnection(*relay.address)
    for device in ("one", "two"):
        seed.request("PUT", f"/g/read/{device}", body=body)
        seed.getresponse().read()
    results = {}
    for clients in (1, 16):
        for method in ("PUT", "GET"):
            counts = [0] * clients
            stop = time.monotonic() + RATE_SECONDS

            def client(n):
                conn = http.client.HTTPConnection(*relay.address)
                while time.monotonic() < stop:
                    if method == "PUT":
                        conn.request("PUT", f"/g/write{n % 4}/device{n}", body=body)
                    else:
                        conn.request("GET", "/g/read?since=0&except=three")
                    response = conn.getresponse()
                    response.read()
                    if response.status != 200:
                        fail(f"{method} answered {response.status}")
                    counts[n] += 1

            threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            results[(method, clients)] = sum(counts) / RATE_SECONDS
    relay.stop()
    return results


def main():
    if len(sys.argv) != 2:
        fail("usage: bench/sync_bench.py <build dir>")
    build = sys.argv[1]
    program = os.path.join(build, "tamrisk")
    relay_program = os.path.join(build, "tamrisk_relay")
    for p in (program, relay_program):
        if not os.access(p, os.X_OK):
            fail(f"no program at {p}")
    if not shutil.which("sqlite3"):
        fail("sqlite3 is needed")
    work = tempfile.mkdtemp(prefix="sync-bench-")
    postgres = None
    try:
        two_installations(program, relay_program, work)
        # Beside the work folder: the server runs as another user, who must
        # reach its folder.
        postgres = Postgres(tempfile.mkdtemp(prefix="sync-bench-pg-"))
        on_sqlite = rates(relay_program, ["--data", os.path.join(work, "relay-rates")], work, "sqlite")
        on_postgres = rates(relay_program, ["--store", postgres.url], work, "postgresql")
        print(f"relay requests per second (64 KiB envelopes, {RATE_SECONDS:g} s each):")
        print(f"  {'':12} {'SQLite':>10} {'PostgreSQL':>12}")
        for method in ("PUT", "GET"):
            for clients in (1, 16):
                print(f"  {method} x{clients:<7} {on_sqlite[(method, clients)]:10.0f} "
                      f"{on_postgres[(method, clients)]:12.0f}")
    finally:
        if postgres:
            postgres.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
