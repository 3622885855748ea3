#!/usr/bin/env python3
"""Bytes at the disk's and the network's speed: uploads, downloads and
document saves of the real program, each beside a reference measured in the
same run, in interleaved rounds (reference and program take turns, the order
flipping every round); the figures are medians and the ratios compare them.

  upload 64 MiB / 1 MiB   POST a raw body to a task, vs copying the same file
                          in this process to a new file and flushing the copy
                          and its folder (as the upload, the copy makes a
                          file and a folder entry every round)
  download 64 MiB / 1 MiB GET a version's bytes, vs nginx serving the same file,
                          with 1 and 8 clients (wrk)
  document save           POST a new version of a 4 KiB document, 1 and 8
                          clients (wrk), vs the same durable work done here:
                          the blob written, flushed and renamed, its folder
                          flushed, and the version row inserted through one
                          SQLite connection in the program's journal mode

Before the figures both the program and the reference store 1,024 small
blobs, so that most prefix folders of the blob store exist, as in a
workspace in use. A ratio is the program's speed as a share of the
reference's (1.00 = as fast); the "rounds" columns give the lowest and
highest ratio of a single round to the reference's figure of that round.
--compare adds another build of the program (an older one, say), on a data
folder of its own, taking its turn in the same rounds. Usage:
  bytes.py --program build-release/tamrisk [--compare OTHER] [--rounds 7] [--seconds 2]
           [--rows upload,download,save]
"""
import argparse
import hashlib
import json
import os
import shlex
import shutil
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import tamrisk_process as tp  # noqa: E402

MIB = 1 << 20
COPY_CHUNK = MIB
DOC_TEXT_BYTES = 4096
WARM_BLOBS = 1024


def fsync_folder(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


# The copy's one buffer, kept across rounds as the program keeps its spool
# buffers: a buffer made anew for every read costs this virtual machine a
# page fault for each 4 KiB of it, which took 1 MiB copies from 2 ms to 5.5
# ms and made the reference's figure swing with the allocator rather than
# the disk.
COPY_BUFFER = bytearray(COPY_CHUNK)


def copy_and_flush(source, target):
    """The upload's reference: the bytes copied into a new file, the file and
    its folder flushed."""
    start = time.perf_counter()
    src = os.open(source, os.O_RDONLY)
    dst = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    view = memoryview(COPY_BUFFER)
    try:
        while True:
            n = os.readv(src, [COPY_BUFFER])
            if not n:
                break
            os.write(dst, view[:n])
        os.fsync(dst)
    finally:
        os.close(src)
        os.close(dst)
    fsync_folder(os.path.dirname(target))
    return time.perf_counter() - start


def read_answer(sock):
    """Status and body of one HTTP/1.1 answer with a content-length."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise tp.ProgramError("the connection closed before the answer's head")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(max(65536, length - len(body)))
        if not chunk:
            break
        body += chunk
    return status, body


def upload(address, token, task_id, name, source):
    """One upload of the file's bytes; answers the seconds it took and the
    stored version."""
    size = os.path.getsize(source)
    query = urllib.parse.urlencode({"name": name})
    head = (f"POST /api/tasks/{task_id}/files?{query} HTTP/1.1\r\nHost: {address[0]}:{address[1]}\r\n"
            f"Authorization: Bearer {token}\r\nContent-Type: application/octet-stream\r\n"
            f"Content-Length: {size}\r\nConnection: close\r\n\r\n").encode()
    start = time.perf_counter()
    with socket.create_connection(address) as sock, open(source, "rb") as f:
        sock.sendall(head)
        sock.sendfile(f)
        status, body = read_answer(sock)
    seconds = time.perf_counter() - start
    if status != 200:
        raise tp.ProgramError(f"upload answered {status}: {body[:300]!r}")
    return seconds, json.loads(body)


def mark(path, round_number):
    """Makes the file's bytes new for this round (a blob is stored once per
    content), without taking it out of the page cache."""
    fd = os.open(path, os.O_WRONLY)
    try:
        os.pwrite(fd, f"round {round_number:08d} {time.time_ns()}".encode(), 0)
    finally:
        os.close(fd)


def random_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 4 * MIB)
            f.write(os.urandom(n))
            left -= n


class Wrk:
    def __init__(self, folder):
        self.script = os.path.join(folder, "doc_save.lua")
        with open(self.script, "w") as f:
            f.write(DOC_SAVE_LUA)

    @staticmethod
    def rate(url, clients, seconds, headers=(), script=None, script_args=()):
        threads = min(clients, 4)
        command = ["wrk", f"-t{threads}", f"-c{clients}", f"-d{max(1, round(seconds))}s", "--timeout", "30s"]
        for header in headers:
            command += ["-H", header]
        if script:
            command += ["-s", script]
        command.append(url)
        if script_args:
            command += ["--", *script_args]
        done = subprocess.run(command, capture_output=True, text=True)
        out = done.stdout
        if done.returncode != 0:
            raise tp.ProgramError(f"wrk failed on {url}:\n{out}{done.stderr}")
        if "Non-2xx" in out or "Socket errors" in out:
            raise tp.ProgramError(f"wrk saw failures on {url}:\n{out}")
        for line in out.splitlines():
            if line.startswith("Requests/sec:"):
                return float(line.split()[1])
        raise tp.ProgramError(f"wrk printed no rate for {url}:\n{out}")


# Every request a new text: the first thread's counter and a fixed padding,
# so no save is skipped as unchanged.
DOC_SAVE_LUA = r"""
local next_thread = 0
function setup(thread)
  thread:set("tid", next_thread)
  next_thread = next_thread + 1
end
local n = 0
local padding = string.rep("x", %d)
function init(args)
  token = args[1]
end
function request()
  n = n + 1
  local body = '{"text":"' .. tid .. "-" .. n .. "-" .. padding .. '"}'
  return wrk.format("POST", nil, {["Authorization"] = "Bearer " .. token,
                                  ["Content-Type"] = "application/json"}, body)
end
""" % DOC_TEXT_BYTES


class DirectDocSaves:
    """The document save's durable work done in this process: the blob of a
    new text written to a temporary name, flushed, renamed into its prefix
    folder, the folder flushed, then the row inserted through one
    connection shared under a lock, as the program's single writer is."""

    def __init__(self, folder):
        self.folder = folder
        self.blobs = os.path.join(folder, "blobs")
        os.makedirs(self.blobs, exist_ok=True)
        self.db = sqlite3.connect(os.path.join(folder, "direct.db"), check_same_thread=False,
                                  isolation_level=None)
        self.db.execute("PRAGMA journal_mode = WAL")
        self.db.execute("PRAGMA synchronous = NORMAL")
        self.db.execute("CREATE TABLE IF NOT EXISTS doc_version (id TEXT PRIMARY KEY, doc_id TEXT, rev INTEGER, "
                        "blob_hash TEXT, size INTEGER, created_at INTEGER)")
        self.lock = threading.Lock()
        self.counter = 0
        self.padding = "x" * DOC_TEXT_BYTES

    def save(self, number):
        text = f"{number}-{self.padding}".encode()
        digest = hashlib.sha256(text).hexdigest()
        folder = os.path.join(self.blobs, digest[:2])
        new_folder = not os.path.isdir(folder)
        os.makedirs(folder, exist_ok=True)
        temp = os.path.join(folder, digest + ".tmp")
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        try:
            os.write(fd, text)
            os.fsync(fd)
        finally:
            os.close(fd)
        os.rename(temp, os.path.join(folder, digest))
        fsync_folder(folder)
        if new_folder:  # a new folder lives in the entries of those above it
            fsync_folder(self.blobs)
            fsync_folder(self.folder)
        with self.lock:
            self.db.execute("BEGIN IMMEDIATE")
            rev = self.db.execute("SELECT COALESCE(MAX(rev), 0) + 1 FROM doc_version WHERE doc_id = 'd'").fetchone()[0]
            self.db.execute("INSERT INTO doc_version VALUES (?, 'd', ?, ?, ?, ?)",
                            (f"v{number}", rev, digest, len(text), time.time_ns() // 1_000_000))
            self.db.execute("COMMIT")

    def rate(self, clients, seconds):
        deadline = time.perf_counter() + seconds
        done = [0] * clients

        def work(index):
            while time.perf_counter() < deadline:
                with self.lock:
                    self.counter += 1
                    number = self.counter
                self.save(number)
                done[index] += 1

        threads = [threading.Thread(target=work, args=(i,)) for i in range(clients)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return sum(done) / (time.perf_counter() - start)


NGINX_CONF = """worker_processes 4;
daemon off;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path {work}/body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  server {{
    listen 127.0.0.1:{port};
    root {root};
    location / {{ default_type application/octet-stream; }}
  }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port):
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise tp.ProgramError(f"nothing listens on port {port}")


def start_nginx(work, root):
    os.makedirs(work, exist_ok=True)
    port = free_port()
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(work=work, port=port, root=root))
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    proc = subprocess.Popen([nginx, "-p", work, "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(port)
    return proc, port


def interleaved(rounds, measures):
    """`rounds` turns of every measure, the order rotating every round so
    that none always runs first or last: each measure's figures by round."""
    taken = [[] for _ in measures]
    for r in range(rounds):
        for k in range(len(measures)):
            i = (k + r) % len(measures)
            taken[i].append(measures[i](r))
    return taken


def medians(taken):
    return [statistics.median(t) for t in taken]


def round_spreads(taken, ratio):
    """The lowest and highest ratio of each program to the reference (the
    first measure) within one round: how far a single round strays from
    the medians' ratio."""
    ref, *mine = taken
    return [(min(ratio(m, r) for m, r in zip(t, ref)), max(ratio(m, r) for m, r in zip(t, ref)))
            for t in mine]


class Table:
    """One row a figure: each program's figure and its ratio to the
    reference (1.00 = as fast as the reference)."""

    def __init__(self, names):
        self.names = names
        print("figure".ljust(34) + "".join(f"{n:>14}" for n in names) + f"{'reference':>14}"
              + "".join(f"{'ratio ' + n:>16}" for n in names) + f"{'goal':>8}"
              + "".join(f"{'rounds ' + n:>18}" for n in names))

    def row(self, figure, ours, reference, unit, ratios, goal, spreads=()):
        print(figure.ljust(34) + "".join(f"{v:>10.1f} {unit:<3}" for v in ours)
              + f"{reference:>10.1f} {unit:<3}" + "".join(f"{x:>15.2f}x" for x in ratios) + f"{goal:>8}"
              + "".join(f"{f'{lo:.2f}-{hi:.2f}x':>18}" for lo, hi in spreads),
              flush=True)


class Subject:
    """One program on a data folder of its own, with an owner, a task and a
    document, and a blob store warmed like a workspace in use."""

    def __init__(self, name, path, folder):
        self.name = name
        self.program = tp.Program(os.path.abspath(path), os.path.join(folder, name))
        self.versions = {}

    def start(self):
        self.address = self.program.start()
        self.host = f"http://{self.address[0]}:{self.address[1]}"
        self.token = tp.bootstrap_owner(self.address)
        self.client = tp.Client(self.address, self.token)
        self.task = self.client.call("POST", "/api/tasks", {"title": "bytes", "startAt": 0, "endAt": 3_600_000}).json()
        self.doc = self.client.call("POST", f"/api/tasks/{self.task['id']}/docs", {"name": "说明"}).json()
        # A workspace in use has blobs under most of its 256 prefix folders;
        # until one exists, a blob's save also flushes the folders above it.
        for n in range(WARM_BLOBS):
            self.client.call("POST", f"/api/docs/{self.doc['id']}/versions", {"text": f"warm-up {n}"})

    def upload(self, size, source, r):
        mark(source, r)
        seconds, version = upload(self.address, self.token, self.task["id"], f"upload-{size}.bin", source)
        # Another subject's round marks the source again: what this one sent
        # is known only now.
        with open(source, "rb") as f:
            version["sent"] = hashlib.sha256(f.read()).hexdigest()
        self.versions[size] = version
        return seconds

    def download_url(self, size):
        return f"{self.host}/api/files/versions/{self.versions[size]['id']}/content"

    def auth(self):
        return [f"Authorization: Bearer {self.token}"]

    def check_download(self, size):
        # On a new connection: the one of the start-up has gone idle.
        version = self.versions[size]
        got = tp.Client(self.address, self.token).call("GET", f"/api/files/versions/{version['id']}/content")
        if got.status != 200 or len(got.body) != size or hashlib.sha256(got.body).hexdigest() != version["sent"]:
            raise tp.ProgramError(f"{self.name}: the download of {size} bytes is not the uploaded bytes")

    def save_url(self):
        return f"{self.host}/api/docs/{self.doc['id']}/versions"


def ignoring_sigpipe(program, folder):
    """A starter of the program with SIGPIPE ignored (kept across exec):
    older builds did not ignore it themselves and ended when a client hung up
    in the middle of a download, as wrk does at the end of its run."""
    starter = os.path.join(folder, "compare-starter.sh")
    with open(starter, "w") as f:
        f.write(f"#!/bin/sh\ntrap '' PIPE\nexec {shlex.quote(os.path.abspath(program))} \"$@\"\n")
    os.chmod(starter, 0o755)
    return starter


def plural(clients):
    return f"{clients} client{'s' if clients > 1 else ''}"


def run(args):
    folder = tempfile.mkdtemp(prefix="tamrisk-bytes-")
    subjects = [Subject("program", args.program, folder)]
    if args.compare:
        subjects.append(Subject("compare", ignoring_sigpipe(args.compare, folder), folder))
    nginx = None
    try:
        for s in subjects:
            s.start()
        sources = os.path.join(folder, "sources")
        copies = os.path.join(folder, "copies")
        nginx_root = os.path.join(folder, "nginx-root")
        for d in (sources, copies, nginx_root):
            os.makedirs(d)
        os.chmod(folder, 0o755)
        os.chmod(nginx_root, 0o755)
        direct = DirectDocSaves(os.path.join(folder, "direct"))
        for n in range(WARM_BLOBS):
            direct.save(-1 - n)
        table = Table([s.name for s in subjects])

        # Uploads (the downloads serve what they stored).
        sources_by_size = {}
        for label, size in (("64 MiB", 64 * MIB), ("1 MiB", MIB)):
            if "upload" not in args.rows and "download" in args.rows:
                source = os.path.join(sources, f"upload-{size}")
                random_file(source, size)
                sources_by_size[size] = source
                for s in subjects:
                    s.upload(size, source, 0)
                continue
            if "upload" not in args.rows:
                continue
            source = os.path.join(sources, f"upload-{size}")
            random_file(source, size)
            sources_by_size[size] = source

            def reference(r, source=source, size=size):
                mark(source, r)
                # Kept, as the program keeps each uploaded version.
                return copy_and_flush(source, os.path.join(copies, f"copy-{size}-{r}"))

            measures = [reference] + [lambda r, s=s, size=size, source=source: s.upload(size, source, r)
                                      for s in subjects]
            taken = interleaved(args.rounds, measures)
            ref, *mine = medians(taken)
            table.row(f"upload {label}", [m * 1000 for m in mine], ref * 1000, "ms",
                      [ref / m for m in mine], ">=0.7", round_spreads(taken, lambda m, r: r / m))

        # Downloads: each program's last uploaded version of each size, and
        # nginx with the same bytes.
        if "download" not in args.rows:
            sources_by_size = {}
        for size, source in sources_by_size.items():
            for s in subjects:
                s.check_download(size)
            shutil.copyfile(source, os.path.join(nginx_root, f"{size}.bin"))
            os.chmod(os.path.join(nginx_root, f"{size}.bin"), 0o644)
        if sources_by_size:
            nginx, nginx_port = start_nginx(os.path.join(folder, "nginx"), nginx_root)
        for label, size, goal in (("64 MiB", 64 * MIB, ">=0.9"), ("1 MiB", MIB, ">=0.8")):
            if size not in sources_by_size:
                continue
            nginx_url = f"http://127.0.0.1:{nginx_port}/{size}.bin"
            for clients in (1, 8):
                Wrk.rate(nginx_url, clients, 1)  # warm-up
                for s in subjects:
                    Wrk.rate(s.download_url(size), clients, 1, s.auth())
                measures = [lambda r: Wrk.rate(nginx_url, clients, args.seconds)] + [
                    lambda r, s=s: Wrk.rate(s.download_url(size), clients, args.seconds, s.auth())
                    for s in subjects]
                taken = interleaved(args.rounds, measures)
                ref, *mine = medians(taken)
                table.row(f"download {label}, {plural(clients)}", mine, ref, "/s",
                          [m / ref for m in mine], goal, round_spreads(taken, lambda m, r: m / r))

        # Document saves.
        wrk = Wrk(folder)
        by_clients = {}
        for clients in (1, 8) if "save" in args.rows else ():
            measures = [lambda r: direct.rate(clients, args.seconds)] + [
                lambda r, s=s: Wrk.rate(s.save_url(), clients, args.seconds, script=wrk.script,
                                        script_args=[s.token])
                for s in subjects]
            taken = interleaved(args.rounds, measures)
            ref, *mine = medians(taken)
            by_clients[clients] = (ref, mine)
            table.row(f"document save, {plural(clients)}", mine, ref, "/s", [m / ref for m in mine], ">=0.8",
                      round_spreads(taken, lambda m, r: m / r))
        if by_clients:
            (ref1, one), (ref8, eight) = by_clients[1], by_clients[8]
            speedups = [e / o for e, o in zip(eight, one)]
            table.row("document save, 8 clients vs 1", speedups, ref8 / ref1, "x", speedups, ">=2")
        failed = 0
        for s in subjects:
            errors = s.program.error_lines()
            if errors:
                print(f"{s.name} logged errors:\n  " + "\n  ".join(errors[:10]))
                failed = 1
        return failed
    except tp.ProgramError:
        for s in subjects:
            if s.program.proc and not s.program.running():
                print(f"{s.name} ended (status {s.program.proc.returncode}):\n{s.program.log()[-2000:]}")
        raise
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        for s in subjects:
            s.program.stop()
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--compare", help="another build of the program, measured in the same rounds")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=2)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--rows", default="upload,download,save",
                        help="which figures, of upload, download and save (comma-separated)")
    return run(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
