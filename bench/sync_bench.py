#!/usr/bin/env python3
"""Sync figures, side by side in one run, medians of interleaved rounds:

1. Two installations A and B in one group through a relay on 127.0.0.1:
   A holds 10,009 tasks; A pushes, a fresh B pulls and lists them all
   (timed until the list's last byte has arrived: this script's parse of
   its 6 MiB of JSON takes longer than the program's answer), against
   copying A's database with `sqlite3 .backup` (the physical limit):
   seconds, ratio (goal >= 0.1) and bytes moved, and the CPU that A's
   push, B's pull and B's list took and the relay's for the PUT and the
   GET (on a loaded machine the seconds are mostly a wait for a core or
   the disk; the CPU says whose work it was).
2. 100 tasks changed on A: A's push, then B's pull (the merge side, goal
   <= 0.2 s), and the bytes moved.
3. The relay's PUT and GET rates on its SQLite store and on PostgreSQL,
   with 1 and 16 clients, for 64 KiB envelopes, and its PUT rate for
   envelopes of 1, 16 and 64 MiB (one client): each PUT's body a device's
   own signed envelope, as an installation sends it (SYNC_BENCH_RATES=0
   leaves them out). Each client makes at least 3 requests however long
   they take; beside each rate, the relay's CPU time per request (user and
   system, and user alone: where a PUT's check runs, which neither a busy
   disk nor the kernel's page work blurs). Given SYNC_BENCH_RATE_RELAYS (relay programs separated
   by ":"), each of them is measured, their rounds interleaved, and the
   rates of each are given against the first's: a relay that verifies what
   it stores beside one that does not, in one run.

Given several build folders, each gets its own installations and relay and
their rounds are interleaved (build 1, build 2, ..., then the next round),
with ratios against the first: two builds compared in one run. Every relay
runs the last build's relay program (or SYNC_BENCH_RELAY), so that only the
program differs between them and older builds need no relay of their own;
with SYNC_BENCH_OWN_RELAYS=1 each build runs its own relay instead, so that
a change to the relay is compared too.

Usage: bench/sync_bench.py <build dir> [<build dir> ...]
       (SYNC_BENCH_ROUNDS, default 5)
"""
import ctypes
import ctypes.util
import hashlib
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
RATE_ROUNDS = int(os.environ.get("SYNC_BENCH_RATE_ROUNDS", "3"))
TASKS = 10_000


def fail(text):
    print("sync_bench: " + text, file=sys.stderr)
    sys.exit(1)


class Device:
    """A device with an Ed25519 key of its own (libsodium), whose envelopes
    are those an installation sends: {"blob", "deviceId", "pubkey", "sig",
    "v": 2}, the signature over the blob's bytes. The relay cannot tell
    random bytes from a sealed pack, so random bytes stand in for one."""

    sodium = None

    def __init__(self):
        if Device.sodium is None:
            Device.sodium = ctypes.CDLL(ctypes.util.find_library("sodium") or "libsodium.so.23")
            if Device.sodium.sodium_init() < 0:
                fail("libsodium did not start")
        self.public = ctypes.create_string_buffer(32)
        self.secret = ctypes.create_string_buffer(64)
        Device.sodium.crypto_sign_seed_keypair(self.public, self.secret, os.urandom(32))
        self.pubkey = self.public.raw.hex()
        self.id = hashlib.sha256(self.public.raw).hexdigest()[:16]

    def envelope(self, sealed):
        sig = ctypes.create_string_buffer(64)
        Device.sodium.crypto_sign_detached(sig, None, sealed, ctypes.c_ulonglong(len(sealed)),
                                           self.secret)
        return (f'{{"blob":"{sealed.hex()}","deviceId":"{self.id}","pubkey":"{self.pubkey}",'
                f'"sig":"{sig.raw.hex()}","v":2}}').encode()


def relay_options(program):
    """What a bench relay is started with beyond its store: every group
    here is made from 127.0.0.1, past the allowance of one address, where
    the relay has one."""
    help_text = subprocess.run([program, "--help"], capture_output=True, text=True).stdout
    return ["--new-groups-per-hour", "100000"] if "--new-groups-per-hour" in help_text else []


class Relay:
    """The relay program on 127.0.0.1:0 with the given store options."""

    def __init__(self, program, options, log):
        self.log = open(log, "wb")
        self.proc = subprocess.Popen([program, "--listen", "127.0.0.1:0"] + options +
                                     relay_options(program),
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

    def database(self, name):
        """The address of a new database of that name, one per relay measured."""
        self.run([self.bin + "/createdb", "-h", self.folder, "-U", "relay", name])
        return f"postgresql://relay@/{name}?host={self.folder}"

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
    # A task's listing is its own text, id included: the copies start without one.
    derived = {"id": "printf('bench-%05d', n.i)", "listing": "NULL"}
    select = ",".join(derived.get(c, c) for c in columns.split(","))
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


class Installations:
    """One build's pair: A holding the tasks, B copied afresh from a template
    right after joining for every full round, one relay between them."""

    def __init__(self, build, relay_program, work):
        self.name = build
        self.program = os.path.join(build, "tamrisk")
        for p in (self.program, relay_program):
            if not os.access(p, os.X_OK):
                fail(f"no program at {p}")
        os.makedirs(work)
        self.work = work
        self.relay = Relay(relay_program, ["--data", os.path.join(work, "relay")],
                           os.path.join(work, "relay.log"))
        self.env = {"TAMRISK_DEFAULT_RELAY": self.relay.url}
        self.a = Program(self.program, os.path.join(work, "a"))
        self.a.start(self.env)
        self.a_token = bootstrap_owner(self.a.address)
        a_client = Client(self.a.address, self.a_token)
        self.code = call(a_client, "POST", "/api/sync/invite").json()["code"]
        a_client.close()
        self.a.stop()
        fill_tasks(self.a.database)
        self.a.start(self.env)
        self.a_client = Client(self.a.address, self.a_token)
        self.total = int(subprocess.check_output(
            ["sqlite3", self.a.database, "SELECT count(*) FROM task WHERE deleted_at IS NULL"],
            text=True))
        self.template = Program(self.program, os.path.join(work, "b-template"))
        self.template.start(self.env)
        self.b_token = bootstrap_owner(self.template.address)
        call(Client(self.template.address, self.b_token), "POST", "/api/sync/join",
             {"code": self.code})
        self.template.stop()
        self.b = None
        self.rounds = 0
        self.full, self.backup, self.pushes, self.pulls, self.lists = [], [], [], [], []
        self.pull_cpu, self.push_cpu, self.list_cpu = [], [], []
        self.relay_put_cpu, self.relay_get_cpu = [], []
        self.inc_push, self.inc_pull, self.inc_pull_cpu = [], [], []
        self.envelope_bytes = self.backup_bytes = self.listing_bytes = self.inc_bytes = 0

    def full_round(self):
        if self.b:
            self.b.stop()
        folder = os.path.join(self.work, f"b{self.rounds}")
        self.rounds += 1
        shutil.copytree(self.template.folder, folder)
        self.b = Program(self.program, folder)
        self.b.start(self.env)
        self.b_client = Client(self.b.address, self.b_token)
        a_cpu, b_cpu = cpu_seconds(self.a), cpu_seconds(self.b)
        relay_cpu = cpu_seconds(self.relay)
        t0 = time.perf_counter()
        pushed = call(self.a_client, "POST", "/api/sync/push").json()
        t1 = time.perf_counter()
        a_cpu = cpu_seconds(self.a) - a_cpu
        relay_put_cpu = cpu_seconds(self.relay) - relay_cpu
        pulled = call(self.b_client, "POST", "/api/sync/pull").json()
        t2 = time.perf_counter()
        b_list_cpu = cpu_seconds(self.b)
        b_cpu = b_list_cpu - b_cpu
        relay_get_cpu = cpu_seconds(self.relay) - relay_cpu - relay_put_cpu
        # The list is timed until its last byte has arrived; this script's
        # own reading of the JSON (longer than the program's answer) is not.
        answer = call(self.b_client, "GET", f"/api/tasks?limit={self.total + 100}")
        t3 = time.perf_counter()
        b_list_cpu = cpu_seconds(self.b) - b_list_cpu
        listed = answer.json()
        count = len(listed) if isinstance(listed, list) else len(listed.get("tasks", []))
        if pulled["inserted"] < TASKS or count < self.total:
            fail(f"B has {count} of {self.total} tasks after the pull ({pulled})")
        self.full.append(t3 - t0)
        self.pushes.append(t1 - t0)
        self.pulls.append(t2 - t1)
        self.lists.append(t3 - t2)
        self.push_cpu.append(a_cpu)
        self.pull_cpu.append(b_cpu)
        self.list_cpu.append(b_list_cpu)
        self.relay_put_cpu.append(relay_put_cpu)
        self.relay_get_cpu.append(relay_get_cpu)
        self.envelope_bytes = pushed["bytes"]
        copy = os.path.join(self.work, "backup.db")
        self.backup.append(timed(lambda: subprocess.run(
            ["sqlite3", self.a.database, f".backup {copy}"], check=True))[0])
        self.backup_bytes = os.path.getsize(copy)
        os.remove(copy)

    def measure_listing(self):
        device = call(self.b_client, "GET", "/api/sync/status").json()["deviceId"]
        listing = http.client.HTTPConnection(*self.relay.address)
        listing.request("GET", f"/g/{self.code.split('.')[1]}?since=0&except={device}")
        self.listing_bytes = len(listing.getresponse().read())

    def incremental_round(self, r):
        """100 tasks changed on A, B holding everything already."""
        for i in range(100):
            call(self.a_client, "PATCH", f"/api/tasks/bench-{r * 100 + i + 1:05d}",
                 {"title": f"changed {r}.{i}"})
        t, pushed = timed(lambda: call(self.a_client, "POST", "/api/sync/push").json())
        self.inc_push.append(t)
        self.inc_bytes = pushed["bytes"]
        b_cpu = cpu_seconds(self.b)
        t, pulled = timed(lambda: call(self.b_client, "POST", "/api/sync/pull").json())
        self.inc_pull_cpu.append(cpu_seconds(self.b) - b_cpu)
        if pulled["updated"] != 100:
            fail(f"the incremental pull updated {pulled['updated']} tasks, not 100")
        self.inc_pull.append(t)

    def report(self):
        ratio = median(self.backup) / median(self.full)
        print(f"{self.name}: full sync of {self.total} tasks (A push, fresh B pull, B lists "
              f"them), {ROUNDS} rounds:")
        print(f"  A push + B pull + B list   {median(self.full):8.3f} s   (push "
              f"{median(self.pushes):.3f}, pull {median(self.pulls):.3f}, list "
              f"{median(self.lists):.3f})")
        print(f"  CPU of A's push, B's pull  {median(self.push_cpu):8.3f} s, "
              f"{median(self.pull_cpu):.3f} s   (B's list {median(self.list_cpu):.3f} s; the "
              f"relay's PUT {median(self.relay_put_cpu):.3f} s, GET "
              f"{median(self.relay_get_cpu):.3f} s)")
        print(f"  sqlite3 .backup of A       {median(self.backup):8.3f} s")
        print(f"  ratio backup / sync        {ratio:8.3f}    (goal >= 0.1)")
        print(f"  bytes: PUT {mib(self.envelope_bytes)}, GET {mib(self.listing_bytes)}, "
              f"backup file {mib(self.backup_bytes)}")
        print(f"{self.name}: 100 tasks changed on A, {ROUNDS} rounds:")
        print(f"  A push                     {median(self.inc_push):8.3f} s")
        print(f"  B pull (merge side)        {median(self.inc_pull):8.3f} s   (goal <= 0.2; "
              f"CPU {median(self.inc_pull_cpu):.3f} s)")
        print(f"  bytes: PUT {mib(self.inc_bytes)}, GET {mib(self.listing_bytes)} for 100 "
              f"changed rows")

    def stop(self):
        if self.b:
            self.b.stop()
        self.a.stop()
        self.relay.stop()


def cpu_seconds(program, user_only=False):
    """User and system CPU the program has used so far (user alone when asked)."""
    with open(f"/proc/{program.proc.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + (0 if user_only else int(fields[12]))) / os.sysconf("SC_CLK_TCK")


def side_by_side(builds, relay_program, work):
    """Each build's rounds interleaved with the others' (and each full round
    with its own .backup), so that the machine's load falls on all alike."""
    own = os.environ.get("SYNC_BENCH_OWN_RELAYS", "0") == "1"
    pairs = [Installations(build, os.path.join(build, "tamrisk_relay") if own else relay_program,
                           os.path.join(work, f"build{n}"))
             for n, build in enumerate(builds)]
    try:
        for _ in range(ROUNDS):
            for p in pairs:
                p.full_round()
        for p in pairs:
            p.measure_listing()
        for r in range(ROUNDS):
            for p in pairs:
                p.incremental_round(r)
        for p in pairs:
            p.report()
        if len(pairs) > 1:
            first = pairs[0]
            print(f"against {first.name} (its median over each one's, same rounds):")
            for p in pairs[1:]:
                print(f"  {p.name}: full sync {median(first.full) / median(p.full):.2f}x as fast "
                      f"(pull CPU {median(first.pull_cpu) / median(p.pull_cpu):.2f}x less), "
                      f"incremental pull {median(first.inc_pull) / median(p.inc_pull):.2f}x as "
                      f"fast")
    finally:
        for p in pairs:
            p.stop()


MiB = 1024 * 1024
# (method, clients, envelope bytes)
RATE_CASES = [("PUT", 1, 64 * 1024), ("GET", 1, 64 * 1024), ("PUT", 16, 64 * 1024),
              ("GET", 16, 64 * 1024), ("PUT", 1, MiB), ("PUT", 1, 16 * MiB), ("PUT", 1, 64 * MiB)]


class RateRelay:
    """One relay program on one store, with the devices and envelopes its
    PUTs send (each client a device of its own) and a group to read."""

    def __init__(self, program, options, log):
        self.program = program
        self.relay = Relay(program, options, log)
        self.devices = [Device() for _ in range(16)]
        # An envelope of a device, its blob sized so that it is `size` bytes.
        around = len(self.devices[0].envelope(b""))
        blobs = {size: os.urandom((size - around) // 2) for size in {c[2] for c in RATE_CASES}}
        self.bodies = {(n, size): self.devices[n].envelope(blob)
                       for size, blob in blobs.items() for n in range(16)
                       if size <= 64 * 1024 or n == 0}
        conn = http.client.HTTPConnection(*self.relay.address)
        for n in (1, 2):  # the group others read: two devices' newest packs
            self.put(conn, "read", n, 64 * 1024)
        self.results = {case: [] for case in RATE_CASES}
        self.cpu = {case: [] for case in RATE_CASES}
        self.user = {case: [] for case in RATE_CASES}

    def put(self, conn, group, n, size):
        conn.request("PUT", f"/g/{group}/{self.devices[n].id}", body=self.bodies[(n, size)])
        response = conn.getresponse()
        response.read()
        if response.status != 200:
            fail(f"{self.program}: PUT answered {response.status}: {response.read()[:200]!r}")

    def measure(self, case):
        method, clients, size = case
        counts = [0] * clients
        stop = time.monotonic() + RATE_SECONDS

        def client(n):
            conn = http.client.HTTPConnection(*self.relay.address)
            while time.monotonic() < stop or counts[n] < 3:
                if method == "PUT":
                    self.put(conn, f"write{n % 4}" if size <= 64 * 1024 else f"large{n}", n, size)
                else:
                    conn.request("GET", "/g/read?since=0&except=three")
                    response = conn.getresponse()
                    response.read()
                    if response.status != 200:
                        fail(f"GET answered {response.status}")
                counts[n] += 1

        threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
        cpu, user = cpu_seconds(self.relay), cpu_seconds(self.relay, user_only=True)
        start = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.results[case].append(sum(counts) / (time.monotonic() - start))
        self.cpu[case].append((cpu_seconds(self.relay) - cpu) / sum(counts))
        self.user[case].append((cpu_seconds(self.relay, user_only=True) - user) / sum(counts))

    def stop(self):
        self.relay.stop()


def rates(relay_programs, options, work, name):
    """Each case measured on every relay in turn, round after round, so that
    the machine's load falls on all alike; medians per relay."""
    relays = [RateRelay(program, options(n), os.path.join(work, f"relay-{name}-{n}.log"))
              for n, program in enumerate(relay_programs)]
    try:
        for _ in range(RATE_ROUNDS):
            for case in RATE_CASES:
                for relay in relays:
                    relay.measure(case)
    finally:
        for relay in relays:
            relay.stop()
    return [{case: (median(relay.results[case]), median(relay.cpu[case]), median(relay.user[case]))
             for case in RATE_CASES}
            for relay in relays]


def print_rates(relay_programs, on_sqlite, on_postgres):
    print(f"relay requests per second ({RATE_SECONDS:g} s each, medians of {RATE_ROUNDS} "
          f"interleaved rounds):")
    for n, program in enumerate(relay_programs):
        print(f"  {program}:")
        print(f"    {'':18} {'SQLite /s':>10} {'CPU ms':>7} {'user':>6} {'PostgreSQL /s':>14} "
              f"{'CPU ms':>7} {'user':>6}")
        for case in RATE_CASES:
            method, clients, size = case
            label = f"{method} x{clients} {size // 1024 if size < MiB else size // MiB}" + \
                    (" KiB" if size < MiB else " MiB")
            (lite, lite_cpu, lite_user), (pg, pg_cpu, pg_user) = on_sqlite[n][case], on_postgres[n][case]
            line = (f"    {label:18} {lite:10.1f} {lite_cpu * 1000:7.1f} {lite_user * 1000:6.1f} "
                    f"{pg:14.1f} {pg_cpu * 1000:7.1f} {pg_user * 1000:6.1f}")
            if n > 0:
                line += (f"   (rate {lite / on_sqlite[0][case][0]:.2f}x, "
                         f"{pg / on_postgres[0][case][0]:.2f}x of the first)")
            print(line)


def main():
    builds = sys.argv[1:]
    if not builds:
        fail("usage: bench/sync_bench.py <build dir> [<build dir> ...]")
    if not shutil.which("sqlite3"):
        fail("sqlite3 is needed")
    work = tempfile.mkdtemp(prefix="sync-bench-")
    postgres = None
    relay_program = os.environ.get("SYNC_BENCH_RELAY") or os.path.join(builds[-1],
                                                                        "tamrisk_relay")
    rate_relays = [p for p in os.environ.get("SYNC_BENCH_RATE_RELAYS", "").split(":") if p] or \
        [relay_program]
    try:
        if os.environ.get("SYNC_BENCH_FULL", "1") != "0":
            side_by_side(builds, relay_program, work)
        if os.environ.get("SYNC_BENCH_RATES", "1") == "0":
            return
        # Beside the work folder: the server runs as another user, who must
        # reach its folder.
        postgres = Postgres(tempfile.mkdtemp(prefix="sync-bench-pg-"))
        on_sqlite = rates(rate_relays,
                          lambda n: ["--data", os.path.join(work, f"relay-rates-{n}")], work,
                          "sqlite")
        databases = [postgres.database(f"relay{n}") for n in range(len(rate_relays))]
        on_postgres = rates(rate_relays, lambda n: ["--store", databases[n]], work, "postgresql")
        print_rates(rate_relays, on_sqlite, on_postgres)
    finally:
        if postgres:
            postgres.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
