#!/usr/bin/env python3
"""Crash trials: several clients write to the real program at once (task
creates and patches, file uploads, document versions), the program is killed
with SIGKILL at a random moment, started again on the same data folder, and
then checked:

- it starts cleanly (ready, no ERROR line in its start-up log, health answers,
  no spool file of a cut-off upload left in the data folder);
- the database passes PRAGMA integrity_check and foreign_key_check;
- every write it acknowledged with 200, in this trial or any earlier one, is
  there with its content (a patch whose answer was lost may or may not be);
- every blob that a stored file or document version names exists with the
  version's size and hash, and the program serves a sample of them back.

Prints the trials, the acknowledged writes and the losses; exits 1 on any loss
or failed check. Usage:
  crash_trials.py --program build/tamrisk [--trials 10] [--clients 4] [--seed N]
"""
import argparse
import hashlib
import os
import random
import sqlite3
import sys
import tempfile
import threading
import time
import urllib.parse

# The helper is imported from the source tree, which must stay free of caches.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import tamrisk_process as tp  # noqa: E402

WRITE_KINDS = ("task create", "task patch", "file upload", "doc version")


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


class Ledger:
    """What the program acknowledged, shared by the client threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.tasks = {}          # id -> {"title", "notes": acceptable notes, "version"}
        self.file_versions = {}  # version id -> (task id, name, hash, size)
        self.doc_versions = {}   # version id -> (doc id, rev, hash, size)
        self.acknowledged = dict.fromkeys(WRITE_KINDS, 0)
        self.unanswered = 0      # requests whose answer the kill cut off
        self.unexpected = []     # answers other than 200 while the program ran

    def count(self, kind):
        with self.lock:
            self.acknowledged[kind] += 1


class Writer(threading.Thread):
    """One client: makes its own tasks and writes to them until the program dies."""

    def __init__(self, address, token, ledger, trial, number, rng):
        super().__init__(daemon=True)
        self.client = tp.Client(address, token, timeout=30)
        self.ledger = ledger
        self.prefix = f"trial {trial} client {number}"
        self.rng = rng
        self.own = []  # [task id, version, doc id or None]

    def run(self):
        try:
            while True:
                self.step()
        except (OSError, tp.http.client.HTTPException):
            with self.ledger.lock:
                self.ledger.unanswered += 1
        finally:
            self.client.close()

    def expect_ok(self, answer, what):
        if answer.status != 200:
            with self.ledger.lock:
                self.ledger.unexpected.append(f"{what}: {answer.status} {answer.body[:200]!r}")
            raise OSError("unexpected answer")  # ends this client
        return answer.json()

    def step(self):
        roll = self.rng.random()
        if not self.own or roll < 0.2:
            self.create_task()
        elif roll < 0.45:
            self.patch_task(self.rng.choice(self.own))
        elif roll < 0.7:
            self.upload_file(self.rng.choice(self.own))
        else:
            self.save_doc_version(self.rng.choice(self.own))

    def create_task(self):
        title = f"{self.prefix} task {len(self.own)}"
        note = f"first note of {title}"
        start = int(time.time() * 1000) + self.rng.randrange(-86_400_000, 86_400_000)
        task = self.expect_ok(self.client.call("POST", "/api/tasks", {
            "title": title, "note": note, "startAt": start, "endAt": start + 3_600_000}), "task create")
        with self.ledger.lock:
            self.ledger.tasks[task["id"]] = {"title": title, "notes": {note}, "version": task["version"]}
            self.ledger.acknowledged["task create"] += 1
        self.own.append([task["id"], task["version"], None])

    def patch_task(self, entry):
        task_id, version, _ = entry
        note = f"note {self.rng.getrandbits(48):012x} 改过"
        with self.ledger.lock:
            # Until an answer comes the new note may or may not have landed.
            self.ledger.tasks[task_id]["notes"].add(note)
        answer = self.client.call("PATCH", f"/api/tasks/{task_id}", {"note": note, "baseVersion": version})
        task = self.expect_ok(answer, "task patch")
        with self.ledger.lock:
            self.ledger.tasks[task_id].update(notes={note}, version=task["version"])
            self.ledger.acknowledged["task patch"] += 1
        entry[1] = task["version"]

    def upload_file(self, entry):
        task_id = entry[0]
        name = f"file-{self.rng.randrange(4)}.bin"
        size = self.rng.choice((0, 1, 100, 4096, 65_536, self.rng.randrange(1, 300_000)))
        content = self.rng.randbytes(size)
        query = urllib.parse.urlencode({"name": name, "note": "crash trial"})
        version = self.expect_ok(self.client.call("POST", f"/api/tasks/{task_id}/files?{query}", raw=content),
                                 "file upload")
        if version is None:  # same bytes as the newest version: nothing stored
            return
        with self.ledger.lock:
            self.ledger.file_versions[version["id"]] = (task_id, name, sha256_hex(content), size)
            self.ledger.acknowledged["file upload"] += 1

    def save_doc_version(self, entry):
        task_id, _, doc_id = entry
        if doc_id is None:
            doc = self.expect_ok(self.client.call("POST", f"/api/tasks/{task_id}/docs", {"name": "说明"}),
                                 "doc create")
            doc_id = entry[2] = doc["id"]
        text = "版本 " + " ".join(f"{self.rng.getrandbits(32):08x}" for _ in range(self.rng.randrange(1, 3000)))
        version = self.expect_ok(self.client.call("POST", f"/api/docs/{doc_id}/versions", {"text": text}),
                                 "doc version")
        if version is None:
            return
        data = text.encode("utf-8")
        with self.ledger.lock:
            self.ledger.doc_versions[version["id"]] = (doc_id, version["rev"], sha256_hex(data), len(data))
            self.ledger.acknowledged["doc version"] += 1


class Checker:
    """The checks after a restart; each failure is one line in `problems`."""

    def __init__(self, program, ledger):
        self.program = program
        self.ledger = ledger
        self.hashed_blobs = set()  # blobs are immutable: their bytes are hashed once
        self.losses = 0
        self.problems = []

    def loss(self, text):
        self.losses += 1
        self.problems.append("lost: " + text)

    def check(self, owner_token, rng):
        self.check_start()
        db = sqlite3.connect(f"file:{self.program.database}?mode=ro", uri=True, timeout=30)
        try:
            self.check_integrity(db)
            self.check_tasks(db)
            self.check_versions(db)
            self.check_blobs(db)
        finally:
            db.close()
        self.check_served(owner_token, rng)

    def check_start(self):
        for line in self.program.error_lines():
            self.problems.append("start-up logged: " + line)
        answer = tp.Client(self.program.address).call("GET", "/api/health")
        if answer.status != 200:
            self.problems.append(f"health answered {answer.status}")
        # Upload bodies that the kill cut off must not pile up in the data folder.
        uploads = os.path.join(self.program.data, "uploads")
        left = [name for name in os.listdir(uploads)] if os.path.isdir(uploads) else []
        if left:
            self.problems.append(f"spool files of the killed run are left: {left[:5]}")

    def check_integrity(self, db):
        verdict = [row[0] for row in db.execute("PRAGMA integrity_check")]
        if verdict != ["ok"]:
            self.problems.append("integrity_check: " + "; ".join(verdict[:5]))
        broken = db.execute("PRAGMA foreign_key_check").fetchall()
        if broken:
            self.problems.append(f"foreign_key_check: {broken[:5]}")

    def check_tasks(self, db):
        rows = {row[0]: row[1:] for row in db.execute("SELECT id, title, note, version, deleted_at FROM task")}
        with self.ledger.lock:
            tasks = {key: dict(value) for key, value in self.ledger.tasks.items()}
        for task_id, expected in tasks.items():
            row = rows.get(task_id)
            if row is None:
                self.loss(f"task {task_id} ({expected['title']})")
                continue
            title, note, version, deleted_at = row
            if title != expected["title"] or deleted_at is not None:
                self.loss(f"task {task_id}: title {title!r}, deleted_at {deleted_at}")
            elif note not in expected["notes"]:
                self.loss(f"task {task_id}: note {note!r}, acknowledged {sorted(expected['notes'])}")
            elif version < expected["version"]:
                self.loss(f"task {task_id}: version {version} below acknowledged {expected['version']}")

    def check_versions(self, db):
        files = {row[0]: row[1:] for row in db.execute(
            "SELECT v.id, f.task_id, f.name, v.blob_hash, v.size FROM file_version v JOIN file f ON f.id = v.file_id")}
        docs = {row[0]: row[1:] for row in db.execute("SELECT id, doc_id, rev, blob_hash, size FROM doc_version")}
        with self.ledger.lock:
            file_versions = dict(self.ledger.file_versions)
            doc_versions = dict(self.ledger.doc_versions)
        for version_id, expected in file_versions.items():
            if files.get(version_id) != expected:
                self.loss(f"file version {version_id}: stored {files.get(version_id)}, acknowledged {expected}")
        for version_id, expected in doc_versions.items():
            if docs.get(version_id) != expected:
                self.loss(f"doc version {version_id}: stored {docs.get(version_id)}, acknowledged {expected}")

    def check_blobs(self, db):
        named = db.execute("SELECT blob_hash, size FROM file_version UNION SELECT blob_hash, size FROM doc_version")
        for blob_hash, size in named:
            path = os.path.join(self.program.data, "blobs", blob_hash[:2], blob_hash)
            try:
                on_disk = os.path.getsize(path)
            except OSError:
                self.problems.append(f"blob {blob_hash} named by a version is missing")
                continue
            if on_disk != size:
                self.problems.append(f"blob {blob_hash}: {on_disk} bytes on disk, {size} in the version")
                continue
            if blob_hash not in self.hashed_blobs:
                with open(path, "rb") as f:
                    actual = sha256_hex(f.read())
                if actual != blob_hash:
                    self.problems.append(f"blob {blob_hash} holds bytes of hash {actual}")
                else:
                    self.hashed_blobs.add(blob_hash)

    def check_served(self, owner_token, rng, sample=4):
        """The program reads back what it stored, through its own routes."""
        client = tp.Client(self.program.address, owner_token)
        with self.ledger.lock:
            files = rng.sample(sorted(self.ledger.file_versions.items()), min(sample, len(self.ledger.file_versions)))
            docs = rng.sample(sorted(self.ledger.doc_versions.items()), min(sample, len(self.ledger.doc_versions)))
        for version_id, (_, _, blob_hash, size) in files:
            answer = client.call("GET", f"/api/files/versions/{version_id}/content")
            if answer.status != 200 or len(answer.body) != size or sha256_hex(answer.body) != blob_hash:
                self.problems.append(f"file version {version_id} served {answer.status}, {len(answer.body)} bytes")
        for version_id, (_, rev, blob_hash, _) in docs:
            answer = client.call("GET", f"/api/doc-versions/{version_id}/content")
            served = answer.json() if answer.status == 200 else {}
            if served.get("rev") != rev or sha256_hex(served.get("text", "").encode("utf-8")) != blob_hash:
                self.problems.append(f"doc version {version_id} served {answer.status}")
        client.close()


def run(args):
    rng = random.Random(args.seed)
    folder = args.folder or tempfile.mkdtemp(prefix="tamrisk-crash-")
    program = tp.Program(args.program, folder)
    ledger = Ledger()
    checker = Checker(program, ledger)
    program.start()
    token = tp.bootstrap_owner(program.address)
    started = time.monotonic()
    trials = 0
    try:
        for trial in range(1, args.trials + 1):
            writers = [Writer(program.address, token, ledger, trial, n, random.Random(rng.getrandbits(64)))
                       for n in range(args.clients)]
            for writer in writers:
                writer.start()
            time.sleep(rng.uniform(args.min_kill, args.max_kill))
            program.kill()
            for writer in writers:
                writer.join(60)
            program.start()
            checker.check(token, rng)
            trials = trial
            if checker.problems and not args.keep_going:
                break
        status = program.stop()
        if status != 0:
            checker.problems.append(f"the last run ended with status {status} on SIGTERM")
    finally:
        program.kill()
    seconds = time.monotonic() - started
    for line in ledger.unexpected:
        checker.problems.append("unexpected answer: " + line)

    total = sum(ledger.acknowledged.values())
    print(f"crash trials: {trials} of {args.trials}, {args.clients} clients, seed {args.seed}, {seconds:.1f} s")
    print(f"acknowledged writes: {total} (" +
          ", ".join(f"{kind} {n}" for kind, n in ledger.acknowledged.items()) + ")")
    print(f"answers cut off by the kill: {ledger.unanswered}")
    print(f"blobs checked: {len(checker.hashed_blobs)}")
    print(f"losses: {checker.losses}")
    failed = f"FAILED: {len(checker.problems)} problems; the data folder is kept at {folder}"
    return tp.end_run(checker.problems, failed, folder, keep_folder=bool(args.folder), shown=40)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the tamrisk program to run")
    parser.add_argument("--trials", type=int, default=10)
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--min-kill", type=float, default=0.2, help="earliest kill, seconds into a trial")
    parser.add_argument("--max-kill", type=float, default=2.0, help="latest kill, seconds into a trial")
    parser.add_argument("--folder", help="keep the run's folders here instead of a temporary folder")
    parser.add_argument("--keep-going", action="store_true", help="run every trial even after a problem")
    sys.exit(run(parser.parse_args()))


if __name__ == "__main__":
    main()
