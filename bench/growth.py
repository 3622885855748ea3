#!/usr/bin/env python3
"""How the cost of the hot requests grows with the workspace: each program
gets a small and a large workspace (tasks, file versions, sessions), and
each figure is measured on both, interleaved round by round in one run;
medians of the rounds, printed as the large workspace's cost over the small
one's (per answer, or per task or event where the answer grows with the
workspace). With two programs or more, each size's cost is also given over
the first program's.

  bench/growth.py <program> [<other program> ...] [--rounds N]

The rows are written straight into each program's database while it is
stopped (tasks of ten years in the large workspace, one year in the small
one, so that a month holds as many in both: the series that never end begin
in the last of those years only, as a team's standing meetings are set anew
rather than piled up over a decade), and the program writes their listings
as it opens. Loopback only.
"""
import argparse
import http.client
import os
import random
import shutil
import sqlite3
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import tamrisk_process as tp  # noqa: E402

DAY_MS = 86_400_000
YEAR_MS = 365 * DAY_MS
NOTE = ("Agenda: the week's plans, open questions from the last meeting, who takes which "
        "follow-up; bring the figures; room 3, or the call link in the invite. ")
# The search term: in the notes of exactly SEARCH_HITS tasks of each workspace.
SEARCH_TERM = "季度复盘"
SEARCH_HITS = 20

SIZES = {
    # name: tasks, years they span, file versions, sessions
    "small": (10_000, 1, 1_000, 100),
    "large": (100_000, 10, 20_000, 20_000),
}


def seed(database, tasks, years, versions, sessions, now):
    """Rows as the program writes them; listings left for it to write."""
    rng = random.Random(58)
    db = sqlite3.connect(database)
    owner = db.execute("SELECT id FROM user LIMIT 1").fetchone()[0]
    first = now - years * YEAR_MS + 180 * DAY_MS
    span = years * YEAR_MS
    hits = set(rng.sample(range(tasks), SEARCH_HITS))
    rows = []
    for i in range(tasks):
        start = first + (i * span) // tasks + (i % 9) * 3_600_000
        end = start + 3_600_000
        rule = None
        if i % 50 == 7:  # a series: most of them end after a few weeks
            standing = i % 200 == 7 and start >= now - YEAR_MS + 180 * DAY_MS
            rule = "weekly:1" if standing else "ivl:1:w:1:after:8"
        elif i % 400 == 3:  # a task that lasts longer than a year
            end = start + 400 * DAY_MS
        note = NOTE + str(i) + (f" {SEARCH_TERM}" if i in hits else "")
        rows.append((f"g{i:06d}", f"Team meeting {i}, room {i % 7}", note, start, end, "todo", "task",
                     "me", "shared", 1, now, now, owner, rule))
    db.execute("BEGIN")
    db.executemany(
        "INSERT INTO task (id, title, note, start_at, end_at, all_day, status, kind, origin, "
        "visibility, version, created_at, updated_at, created_by, recurring_rule) "
        "VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
    # Ten versions a file, a file on every tenth task.
    files, file_versions = [], []
    for v in range(versions):
        f = v // 10
        if v % 10 == 0:
            files.append((f"f{f:06d}", f"g{(f * 10) % tasks:06d}", f"file {f}.txt", now))
        file_versions.append((f"v{v:06d}", f"f{f:06d}", f"{rng.getrandbits(256):064x}", 65_536, now + v))
    db.executemany("INSERT INTO file (id, task_id, name, created_at) VALUES (?, ?, ?, ?)", files)
    db.executemany("INSERT INTO file_version (id, file_id, blob_hash, size, note, created_at) "
                   "VALUES (?, ?, ?, ?, '', ?)", file_versions)
    db.executemany("INSERT INTO session (token, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)",
                   [(f"{rng.getrandbits(256):064x}", owner, now, now + YEAR_MS) for _ in range(sessions)])
    db.execute("COMMIT")
    db.close()


class Workspace:
    def __init__(self, program_path, folder, size):
        self.size = size
        self.program = tp.Program(program_path, folder)
        self.tasks = SIZES[size][0]

    def start(self, now):
        address = self.program.start()
        self.token = tp.bootstrap_owner(address)
        self.program.stop()
        seed(self.program.database, *SIZES[self.size], now)
        # Big workspaces take a while to open (their listings are written).
        self.address = self.program.start()
        self.client = tp.Client(self.address, self.token, timeout=600)
        self.upload_task = "g000001"
        self.uploads = 0

    def stop(self):
        self.client.close()
        self.program.stop()

    def pid(self):
        return self.program.proc.pid


def call(client, *args, **kwargs):
    """One request; once more on a new connection when the server had
    closed the kept one (it does so after a while without requests, and the
    rounds leave each workspace idle while the others are measured)."""
    try:
        return client.call(*args, **kwargs)
    except (ConnectionError, http.client.HTTPException):
        client.close()
        return client.call(*args, **kwargs)


def must(answer, what):
    if answer.status != 200:
        raise tp.ProgramError(f"{what} answered {answer.status}: {bytes(answer.body[:200])!r}")
    return answer


def upload(client, task, n):
    body = (f"upload {n} ".encode() * 8192)[:65_536]
    return must(call(client, "POST", f"/api/tasks/{task}/files?name=bench.txt&note=", raw=body), "upload")


def month_of(now):
    start = now - 40 * DAY_MS
    return start, start + 42 * DAY_MS


def figures(now):
    """name, unit, action(workspace) -> units in the answer, or a function
    that counts them (called once the clock has stopped)."""
    month_from, month_to = month_of(now)

    def search(w):
        body = must(call(w.client, "GET", f"/api/search?q={SEARCH_TERM_Q}&limit=50"), "search").json()
        if len(body) != SEARCH_HITS:
            raise tp.ProgramError(f"search found {len(body)} tasks, not {SEARCH_HITS}")
        return 1

    def uploaded(w):
        w.uploads += 1
        upload(w.client, w.upload_task, w.uploads)
        return 1

    # The answers that grow with the workspace are read as a client that
    # streams them would: into memory read into before, timed until their
    # last byte has arrived, their units counted after the clock has
    # stopped. Read into fresh memory each time (above the allocator's
    # largest reuse, 56 MiB always is) and counted on the clock, this
    # script's own page faults and pass over the text, out of the
    # processor's cache where 5.6 MiB stays in it, made most of the large
    # list's growth (1.4x where the program's own time per task grows by
    # 1.1x).
    received = bytearray()

    def grown(w, path, what, unit):
        length = len(must(call(w.client, "GET", path, into=received), what).body)
        return lambda: received.count(unit, 0, length)

    def export(w):
        return grown(w, "/api/export.ics", "export", b"BEGIN:VEVENT")

    def unranged(w):
        return grown(w, "/api/tasks?limit=-1", "list", b'{"id":')

    def month(w):
        must(call(w.client, "GET", f"/api/tasks?from={month_from}&to={month_to}"), "month range")
        return 1

    def me(w):
        must(call(w.client, "GET", "/api/auth/me"), "me")
        return 1

    return [
        ("GET /api/search (a term in 20 tasks)", "answer", search, 10),
        ("upload of 64 KiB", "upload", uploaded, 10),
        ("GET /api/export.ics", "event", export, 2),
        ("GET /api/tasks without a range", "task", unranged, 2),
        ("GET /api/tasks month range", "answer", month, 20),
        ("GET /api/auth/me", "answer", me, 50),
    ]


# The figures that write, and so are never run untimed.
WRITE_FIGURES = {"upload of 64 KiB"}

SEARCH_TERM_Q = "".join(f"%{b:02X}" for b in SEARCH_TERM.encode("utf-8"))


def writes_beside_uploads(w, writes, uploaders=4):
    """Seconds per task write while `uploaders` clients upload to their own tasks."""
    stop = threading.Event()
    failures = []

    def upload_loop(k):
        client = tp.Client(w.address, w.token, timeout=600)
        n = 0
        try:
            while not stop.is_set():
                n += 1
                upload(client, f"g{(k + 2) * 10:06d}", n)
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(repr(e))
        finally:
            client.close()

    threads = [threading.Thread(target=upload_loop, args=(k,)) for k in range(uploaders)]
    for t in threads:
        t.start()
    time.sleep(0.2)
    begin = time.perf_counter()
    for i in range(writes):
        must(call(w.client, "PATCH", "/api/tasks/g000003", {"title": f"Team meeting 3, edit {i}"}),
             "task write")
    seconds = (time.perf_counter() - begin) / writes
    stop.set()
    for t in threads:
        t.join()
    if failures:
        raise tp.ProgramError("an uploader failed: " + failures[0])
    return seconds


def peak_of_one_answer(w):
    """MiB the server's peak resident size rose by for one unranged list."""
    with open(f"/proc/{w.pid()}/clear_refs", "w") as f:
        f.write("5")

    def field(name):
        with open(f"/proc/{w.pid()}/status") as f:
            for line in f:
                if line.startswith(name):
                    return int(line.split()[1]) / 1024
        return 0.0

    before = field("VmRSS:")
    answer = must(call(w.client, "GET", "/api/tasks?limit=-1"), "list")
    return field("VmHWM:") - before, len(answer.body) / 1048576


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    now = int(time.time() * 1000)
    folder = tempfile.mkdtemp(prefix="tamrisk-growth-bench-")
    spaces = []
    try:
        for n, path in enumerate(args.programs):
            for size in SIZES:
                w = Workspace(path, os.path.join(folder, f"p{n}-{size}"), size)
                w.start(now)
                spaces.append((path, w))
        table = figures(now)
        costs = {}  # (figure, path, size) -> [seconds per unit]
        beside = {}
        for _ in range(args.rounds):
            for name, unit, action, times in table:
                for path, w in spaces:
                    # Each read once first, untimed: run twice, the same
                    # program read its large list 1.3-1.6x slower per task
                    # in the first workspace measured each round, whichever
                    # it was (likely pages left cold for a round, which a
                    # machine that reclaims cold memory takes back).
                    if name not in WRITE_FIGURES:
                        action(w)
                    seconds = 0.0
                    units = 0
                    for _ in range(times):
                        begin = time.perf_counter()
                        got = action(w)
                        seconds += time.perf_counter() - begin
                        units += got if isinstance(got, int) else got()
                    costs.setdefault((name, path, w.size), []).append(seconds / units)
            for path, w in spaces:
                beside.setdefault((path, w.size), []).append(writes_beside_uploads(w, 40))

        def line(name, unit, series):
            small = {p: statistics.median(series[(p, "small")]) for p in args.programs}
            large = {p: statistics.median(series[(p, "large")]) for p in args.programs}
            print(f"{name}, per {unit}:")
            for p in args.programs:
                versus = ""
                if p != args.programs[0]:
                    base = args.programs[0]
                    versus = (f"   vs first: small {small[p] / small[base]:5.2f}x, "
                              f"large {large[p] / large[base]:5.2f}x")
                print(f"  {small[p] * 1e3:9.4f} ms -> {large[p] * 1e3:9.4f} ms  "
                      f"growth {large[p] / small[p]:6.2f}x{versus}  {p}")

        sizes = ", ".join(f"{s}: {t:,} tasks, {v:,} versions, {k:,} sessions"
                          for s, (t, _, v, k) in SIZES.items())
        print(f"growth ({sizes}); {args.rounds} rounds, medians")
        for name, unit, _, _ in table:
            line(name, unit, {(p, s): costs[(name, p, s)] for p, w in spaces for s in [w.size]})
        line("PATCH /api/tasks/{id} beside 4 uploaders", "write", beside)
        print("peak memory of one unranged list (rise of the server's peak, answer size):")
        for path, w in spaces:
            rise, answer = peak_of_one_answer(w)
            print(f"  {w.size:5} {rise:7.1f} MiB for an answer of {answer:6.1f} MiB  {path}")
    finally:
        for _, w in spaces:
            try:
                w.stop()
            except Exception:  # noqa: BLE001 - the others still stop
                pass
        # Half a gigabyte a run: left behind, a few runs fill the disk.
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
