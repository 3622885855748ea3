#!/usr/bin/env python3
"""Runs a command under an X server of its own, as xvfb-run does, but safe to
start many times at once on one machine.

  xvfb_session.py [--screen WxHxD] command [argument ...]

xvfb-run -a picks a display number by looking for free lock files and gives
up silently after ten numbers taken meanwhile by others: on a busy machine
the command then runs with a DISPLAY that is someone else's server (its
windows fail with "Authorization required") or nobody's. Here the X server
chooses the number itself (-displayfd), taking the lock and the sockets of
the first free one, and tells it once it accepts connections; the cookie in
the session's authority file holds for whatever number it took. A server
that fails to start (another one took the number it had chosen just before
it could lock it) is started again, within a generous bound.

The command gets DISPLAY and XAUTHORITY; its exit status is this program's.
The server ends with the command, and with this program on SIGTERM.
"""

import argparse
import ctypes
import os
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Only a stuck server reaches it; a start on a loaded machine takes seconds.
GIVE_UP_SECONDS = 180
FAMILY_WILD = 0xFFFF
PR_SET_PDEATHSIG = 1


def write_authority(path, cookie):
    """An authority file of one MIT cookie for any host and any display: the
    display number is not known until the server has chosen it."""

    def counted(data):
        return len(data).to_bytes(2, "big") + data

    entry = FAMILY_WILD.to_bytes(2, "big") + counted(b"") + counted(b"") + counted(b"MIT-MAGIC-COOKIE-1") + counted(cookie)
    with open(path, "wb") as out:
        out.write(entry)


def end_with_parent():
    """In the server's process before it runs: it ends when this program
    does, even when this one is killed outright (a test's time-out)."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start_server(screen, authority, said):
    """The server and its display number, or None and the server's output
    when it ended before it was ready."""
    ready_read, ready_write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(ready_write), "-screen", "0", screen, "-nolisten", "tcp",
                               "-auth", authority], pass_fds=[ready_write], stdin=subprocess.DEVNULL, stdout=said,
                              stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=end_with_parent)
    os.close(ready_write)
    number = b""
    deadline = time.monotonic() + GIVE_UP_SECONDS
    try:
        # The number arrives once the server accepts connections; the pipe
        # closes without it when the server ends first.
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([ready_read], [], [], left)[0]:
                stop_server(server)
                return None
            piece = os.read(ready_read, 64)
            if not piece:
                stop_server(server)
                return None
            number += piece
    finally:
        os.close(ready_read)
    return server, int(number)


def stop_server(server):
    if server.poll() is None:
        server.terminate()
        try:
            server.wait(30)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--screen", default="1280x1024x24")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    arguments = parser.parse_args()
    if not arguments.command:
        parser.error("a command to run is needed")
    if shutil.which("Xvfb") is None:
        sys.exit("xvfb_session: Xvfb is not installed")

    folder = tempfile.mkdtemp(prefix="tamrisk-xvfb-")
    authority = os.path.join(folder, "Xauthority")
    write_authority(authority, secrets.token_bytes(16))
    said_path = os.path.join(folder, "xvfb.out")
    server = command = None

    def stop(signal_number, _frame):
        if command is not None and command.poll() is None:
            command.send_signal(signal_number)
        else:
            raise SystemExit(128 + signal_number)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        deadline = time.monotonic() + GIVE_UP_SECONDS
        started = None
        while time.monotonic() < deadline:
            with open(said_path, "w") as said:
                started = start_server(arguments.screen, authority, said)
            if started is not None:
                break
            time.sleep(0.5)
        if started is None:
            with open(said_path, encoding="utf-8", errors="replace") as said:
                sys.stderr.write("xvfb_session: Xvfb did not start:\n" + said.read())
            return 1
        server, number = started
        environment = dict(os.environ, DISPLAY=f":{number}", XAUTHORITY=authority)
        command = subprocess.Popen(arguments.command, env=environment)
        status = command.wait()
        return 128 - status if status < 0 else status
    finally:
        if command is not None and command.poll() is None:
            command.kill()
            command.wait()
        if server is not None:
            stop_server(server)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
