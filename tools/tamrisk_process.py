"""The real program run by the reliability drivers (bench/crash_trials.py,
bench/soak.py): started headless on 127.0.0.1:0 with its data folder and HOME
in a folder of the caller, its address read from the log, and a small HTTP
client that keeps one connection per caller thread.

Standard library only, so the drivers run with /usr/bin/python3 anywhere the
program builds.
"""
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import time

READY_MARKER = "中心服务就绪 → http://"
HEADLESS_MARKER = "无界面模式"
# What the store says when the one write connection stayed busy past its wait.
WRITE_WAIT_FAILURES = ("取写连接失败", "timed out waiting for connection")
# The sanitizers' settings, passed through to the program.
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")
# A bound so a stuck program fails the run instead of hanging it; on a
# machine running many suites at once a start-up alone has taken a minute.
GIVE_UP_SECONDS = 180

# A log line: the instant, the level word, the target and the message.
_ERROR_LINE = re.compile(r"^\S+\s+ERROR\s")


class ProgramError(Exception):
    pass


def terminate(process, seconds=GIVE_UP_SECONDS):
    """SIGTERM, then SIGKILL when the process has not ended within `seconds`;
    answers its exit status (None when it had to be killed)."""
    if process.poll() is not None:
        return process.returncode
    process.send_signal(signal.SIGTERM)
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


class Program:
    """One data folder; the program may be started, killed and started again on it."""

    def __init__(self, program, folder):
        self.program = program
        self.folder = folder
        self.data = os.path.join(folder, "data")
        self.home = os.path.join(folder, "home")
        os.makedirs(self.home, exist_ok=True)
        self.proc = None
        self.address = None
        self._log_offset = 0
        self._stderr = None

    @property
    def log_file(self):
        return os.path.join(self.data, "logs", "tamrisk.log")

    @property
    def database(self):
        return os.path.join(self.data, "tamrisk.db")

    def whole_log(self):
        try:
            with open(self.log_file, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log(self):
        """The log written since the last start."""
        try:
            with open(self.log_file, "rb") as f:
                f.seek(self._log_offset)
                return f.read().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def start(self, extra_env=None):
        self._log_offset = os.path.getsize(self.log_file) if os.path.exists(self.log_file) else 0
        env = {
            "TAMRISK_DATA": self.data,
            "TAMRISK_LISTEN": "127.0.0.1:0",
            "TAMRISK_HEADLESS": "1",
            "HOME": self.home,
            "PATH": "/usr/bin:/bin",
            "TZ": os.environ.get("TZ", "Asia/Shanghai"),
        }
        # A sanitizer build's options reach the program too, so that its
        # reports land where the run collects them.
        env.update({name: os.environ[name] for name in SANITIZER_OPTIONS if name in os.environ})
        env.update(extra_env or {})
        self._stderr = open(os.path.join(self.folder, "stderr.txt"), "ab")
        self.proc = subprocess.Popen([self.program], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self._stderr)
        deadline = time.monotonic() + GIVE_UP_SECONDS
        while time.monotonic() < deadline:
            text = self.log()
            at = text.find(READY_MARKER)
            if at >= 0 and HEADLESS_MARKER in text:
                line = text[at + len(READY_MARKER):].split("\n", 1)[0].strip()
                host, port = line.rsplit(":", 1)
                self.address = (host, int(port))
                return self.address
            if self.proc.poll() is not None:
                raise ProgramError(f"the program ended during start-up (status {self.proc.returncode}):\n{text}")
            time.sleep(0.02)
        self.kill()
        raise ProgramError("the program did not become ready:\n" + self.log())

    def kill(self):
        """SIGKILL: no clean-up of any kind runs in the program."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self._reap()

    def stop(self):
        """SIGTERM and wait; answers the exit status."""
        status = terminate(self.proc) if self.proc else None
        self._reap()
        return status

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def _reap(self):
        if self.proc:
            self.proc.wait()
        if self._stderr:
            self._stderr.close()
            self._stderr = None

    def error_lines(self):
        """Lines of ERROR level in the log written since the last start."""
        return [line for line in self.log().splitlines() if _ERROR_LINE.match(line)]

    def write_wait_failures(self):
        return [line for line in self.whole_log().splitlines() if any(w in line for w in WRITE_WAIT_FAILURES)]


class Answer:
    def __init__(self, status, body, headers):
        self.status = status
        self.body = body
        self.headers = headers

    def json(self):
        return json.loads(self.body.decode("utf-8"))


def _read_into(response, buffer):
    if response.length is None:  # no length given: read as usual
        return memoryview(response.read())
    length = response.length
    if len(buffer) < length:
        buffer.extend(bytes(length - len(buffer)))
    view = memoryview(buffer)[:length]
    got = 0
    while got < length:
        n = response.readinto(view[got:])
        if not n:
            raise http.client.IncompleteRead(bytes(view[:got]), length - got)
        got += n
    return view


class Client:
    """One keep-alive connection to the program; not shared between threads."""

    def __init__(self, address, token=None, timeout=90):
        self.address = address
        self.token = token
        self.timeout = timeout
        self._conn = None

    def close(self):
        if self._conn:
            self._conn.close()
            self._conn = None

    def call(self, method, path, body=None, raw=None, into=None):
        """One request; raises OSError (or http.client.HTTPException) when the
        connection fails, so the caller can tell "no answer" from an answer.
        Given a bytearray `into`, the answer's body is read into it (grown
        when it is too short) and is a memoryview of it: a client that reads
        large answers into memory it keeps, rather than into fresh memory
        each time."""
        headers = {}
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        data = None
        if raw is not None:
            data = raw
            headers["Content-Type"] = "application/octet-stream"
        elif body is not None or method in ("POST", "PATCH", "PUT"):
            data = json.dumps({} if body is None else body, ensure_ascii=False).encode("utf-8")
            headers["Content-Type"] = "application/json"
        if self._conn is None:
            self._conn = http.client.HTTPConnection(*self.address, timeout=self.timeout)
        try:
            self._conn.request(method, path, body=data, headers=headers)
            response = self._conn.getresponse()
            payload = response.read() if into is None else _read_into(response, into)
        except (OSError, http.client.HTTPException):
            self.close()
            raise
        if response.getheader("Connection", "").lower() == "close":
            self.close()
        return Answer(response.status, payload, response.headers)


def bootstrap_owner(address):
    """Makes the workspace's owner on a fresh data folder; answers its session token."""
    answer = Client(address).call("POST", "/api/auth/bootstrap", {
        "email": "owner@example.org", "displayName": "Owner", "password": "soak-and-crash-0"})
    if answer.status != 200:
        raise ProgramError(f"bootstrap answered {answer.status}: {answer.body[:300]!r}")
    return answer.json()["token"]


def end_run(problems, failed_line, folder, keep_folder, shown=None):
    """The end of a driver's report: its problems (the first `shown` of them,
    all when None), one a line; then, when there are any, `failed_line` and
    exit status 1 with the data folder kept for a look, else status 0 with the
    folder removed unless the caller chose it (`keep_folder`)."""
    for line in problems[:shown]:
        print("  " + line)
    if problems:
        print(failed_line)
        return 1
    if not keep_folder:
        shutil.rmtree(folder, ignore_errors=True)
    return 0
