#!/usr/bin/env python3
"""The Debian packages, built from the build folder and checked as a desktop
would meet them.

  package_check.py --build <build folder> [--cpack PROGRAM] [--keep DIR]

Builds the three packages with CPack, checks their fields, unpacks them with
`dpkg -x` into a temporary root, and then: the installed program runs headless
from there on a temporary data folder (GET /api/health and the page), writing
nothing under its prefix; the window package's files are where a desktop
looks for them; under Xvfb the installed program opens its window with the
installed window module; the relay runs from its unit's command line; the
installed MCP bridge answers a handshake; and lintian reports no error.
Each step prints a line with the seconds since the start. Exits 77
(skipped) when dpkg-deb or cpack is missing.
"""

import argparse
import glob
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import tamrisk_process as tp  # noqa: E402

XVFB_SESSION = os.path.join(TOOLS, "xvfb_session.py")

# Each step's bound, which only a stuck step reaches: on a machine running
# many suites at once a start-up alone has been seen to take a minute.
GIVE_UP_SECONDS = 180
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
# Libraries of the window toolkit: the window package needs them, the
# program's package must not.
TOOLKIT = ("libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libayatana-appindicator", "libnotify")

failures = []
started = time.monotonic()


def step(what):
    """One line a step, so a slow or stuck run shows where it is."""
    print(f"package check: {what} ({time.monotonic() - started:.0f} s)", flush=True)


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return condition


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def fields(deb):
    out = run("dpkg-deb", "-f", deb).stdout
    parsed = {}
    for name, value in re.findall(r"^([A-Za-z-]+): (.*(?:\n .*)*)", out, re.M):
        parsed[name] = value
    return parsed


def build_packages(cpack, build, out):
    made = run(cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out)
    if made.returncode != 0:
        print(made.stdout + made.stderr)
        sys.exit("cpack failed")
    debs = {}
    for deb in glob.glob(os.path.join(out, "*.deb")):
        debs[fields(deb)["Package"]] = deb
    return debs


def project_version(build):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.split("=", 1)[1].strip()
    return None


def depends_names(field):
    return [re.split(r"[ (]", alternative.strip())[0] for part in field.split(",") for alternative in part.split("|")
            if alternative.strip()]


def check_fields(debs, version):
    check(sorted(debs) == ["tamrisk", "tamrisk-gui", "tamrisk-relay"], f"three packages, got {sorted(debs)}")
    for name, deb in debs.items():
        info = fields(deb)
        check(info.get("Version") == version, f"{name}: Version {info.get('Version')} is the project's {version}")
        check(bool(info.get("Maintainer")), f"{name}: has a Maintainer")
    program = depends_names(fields(debs["tamrisk"]).get("Depends", ""))
    gui_fields = fields(debs["tamrisk-gui"])
    gui = depends_names(gui_fields.get("Depends", ""))
    check(not [d for d in program if d.startswith(TOOLKIT)], f"tamrisk depends on no toolkit library: {program}")
    check("libc6" in program and "libsqlite3-0" in program, f"tamrisk's Depends computed from the binary: {program}")
    check("libcurl4" in " ".join(program), f"tamrisk depends on the libcurl it opens on demand: {program}")
    check(f"tamrisk (= {version})" in gui_fields.get("Depends", ""), f"tamrisk-gui depends on tamrisk (= {version})")
    for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0"):
        check(library in gui, f"tamrisk-gui depends on {library}: {gui}")


def png_size(path):
    with open(path, "rb") as image:
        head = image.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def check_layout(root):
    usr = os.path.join(root, "usr")
    for relative in ("bin/tamrisk", "bin/tamrisk_relay", "lib/tamrisk/tools/tamrisk-mcp/server.py"):
        check(os.access(os.path.join(usr, relative), os.X_OK), f"/usr/{relative} is installed and executable")
    for relative in ("lib/tamrisk/libtamrisk_gui.so", "share/doc/tamrisk/AGENTS.md", "share/doc/tamrisk/docs/agent-api.md",
                     "share/doc/tamrisk/docs/agent-guide.md", "share/doc/tamrisk/copyright",
                     "share/doc/tamrisk-gui/copyright", "share/doc/tamrisk-relay/copyright"):
        check(os.path.isfile(os.path.join(usr, relative)), f"/usr/{relative} is installed")

    entry_path = os.path.join(usr, "share/applications/tamrisk.desktop")
    if check(os.path.isfile(entry_path), "the desktop entry is in /usr/share/applications"):
        with open(entry_path, encoding="utf-8") as entry:
            text = entry.read()
        check("\nExec=tamrisk\n" in text and "\nIcon=tamrisk\n" in text, "the desktop entry runs tamrisk with its icon")
        validate = shutil.which("desktop-file-validate")
        if validate:
            said = run(validate, entry_path)
            check(said.returncode == 0, "desktop-file-validate: " + said.stdout + said.stderr)
    for size in ICON_SIZES:
        icon = os.path.join(usr, f"share/icons/hicolor/{size}x{size}/apps/tamrisk.png")
        check(os.path.isfile(icon) and png_size(icon) == (size, size), f"a {size}x{size} PNG icon in hicolor")

    unit_path = os.path.join(usr, "lib/systemd/system/tamrisk-relay.service")
    if check(os.path.isfile(unit_path), "the relay's unit is in /usr/lib/systemd/system"):
        with open(unit_path, encoding="utf-8") as unit:
            text = unit.read()
        check(re.search(r"^ExecStart=/usr/bin/tamrisk_relay ", text, re.M) is not None, "the unit starts /usr/bin/tamrisk_relay")
        check("\nDynamicUser=yes\n" in text, "the relay runs as a user of its own")
    # Enabling is a maintainer script's work; there is none, so it stays off.
    check(not glob.glob(os.path.join(root, "etc/systemd/system/*.wants/*")), "no unit is enabled by the package")


def tree(root):
    listing = {}
    for folder, _, files in os.walk(root):
        for name in files + [""]:
            path = os.path.join(folder, name)
            stat = os.lstat(path)
            listing[path] = (stat.st_size, stat.st_mtime_ns)
    return listing


def check_headless(root, work):
    program = tp.Program(os.path.join(root, "usr/bin/tamrisk"), work)
    try:
        address = program.start()
    except tp.ProgramError as failure:
        check(False, f"the installed program starts headless: {failure}")
        return
    client = tp.Client(address)
    health = client.call("GET", "/api/health")
    check(health.status == 200 and health.json().get("ok") is True,
          f"GET /api/health answers ok: {health.status} {health.body[:200]}")
    page = client.call("GET", "/")
    check(page.status == 200 and page.headers.get("Content-Type", "").startswith("text/html")
          and b"<html" in page.body.lower(), f"GET / serves the page: {page.status}")
    client.close()
    documents = os.path.join(program.home, ".local/share/tamrisk-desktop")
    check(f"agent 文档已就位：{documents}" in program.log(), "the agent documents go to the user's folder:\n" + program.log())
    check(program.stop() == 0, "the program stops cleanly on SIGTERM")


def check_window(root, work):
    xvfb, dbus_run = shutil.which("Xvfb"), shutil.which("dbus-run-session")
    xwininfo = shutil.which("xwininfo")
    if not (xvfb and dbus_run and xwininfo):
        print("window check skipped: Xvfb, dbus-run-session or xwininfo missing")
        return
    # The window check runs inside one X server and session bus of its own
    # (tools/xvfb_session.py: xvfb-run -a can hand it another's display on a
    # busy machine), in a process group of its own so that a stuck run ends
    # with all of it; its output goes to a file, which nothing left behind
    # can hold open.
    with tempfile.TemporaryFile(mode="w+") as said:
        window = subprocess.Popen([sys.executable, XVFB_SESSION, "--screen", "1280x800x24", dbus_run, "--",
                                   sys.executable, __file__, "--window-inside", root, work], stdout=said,
                                  stderr=subprocess.STDOUT, start_new_session=True)
        try:
            # The X server's start and the window's each have their bound.
            status = window.wait(GIVE_UP_SECONDS * 3)
        except subprocess.TimeoutExpired:
            os.killpg(window.pid, signal.SIGKILL)
            window.wait()
            status = None
        said.seek(0)
        text = said.read()
    print(text, end="")
    check(status == 0, "under Xvfb the installed program opens its window with the installed module"
          + (" (gave up waiting)" if status is None else "") + ":\n" + text)


def window_inside(root, work):
    """Run under the X server of check_window: the program's window opens,
    from the unpacked module."""
    data, home = os.path.join(work, "data"), os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    environment = {"TAMRISK_DATA": data, "TAMRISK_LISTEN": "127.0.0.1:0", "HOME": home, "PATH": "/usr/bin:/bin"}
    for name in ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"):
        if name in os.environ:
            environment[name] = os.environ[name]
    process = subprocess.Popen([os.path.join(root, "usr/bin/tamrisk")], env=environment,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    log_file = os.path.join(data, "logs", "tamrisk.log")
    module = os.path.realpath(os.path.join(root, "usr/lib/tamrisk/libtamrisk_gui.so"))

    def log():
        try:
            with open(log_file, encoding="utf-8", errors="replace") as text:
                return text.read()
        except OSError:
            return ""

    def window_shown():
        return "\"Tamrisk\"" in run("xwininfo", "-root", "-tree").stdout

    # Done when the window shows or the program has fallen back to headless.
    deadline = time.monotonic() + GIVE_UP_SECONDS
    while time.monotonic() < deadline and process.poll() is None:
        if tp.HEADLESS_MARKER in log() or window_shown():
            break
        time.sleep(0.2)
    shown = window_shown()
    try:
        with open(f"/proc/{process.pid}/maps", encoding="utf-8") as maps:
            mapped = module in maps.read()
    except OSError:
        mapped = False
    tp.terminate(process)
    ok = shown and mapped and tp.HEADLESS_MARKER not in log() and "窗口模块加载不了" not in log()
    if not ok:
        print(f"window shown: {shown}, installed module mapped: {mapped}\n{log()}")
    return 0 if ok else 1


def check_relay(root, work):
    """The unit's own command line, pointed at the unpacked program, a free
    loopback port and a temporary data folder, serves the relay's health."""
    with open(os.path.join(root, "usr/lib/systemd/system/tamrisk-relay.service"), encoding="utf-8") as unit:
        command = re.search(r"^ExecStart=(.*)$", unit.read(), re.M).group(1).split()
    replaced = {"/usr/bin/tamrisk_relay": os.path.join(root, "usr/bin/tamrisk_relay"),
                "127.0.0.1:8790": "127.0.0.1:0", "/var/lib/tamrisk-relay": os.path.join(work, "relay")}
    command = [replaced.get(word, word) for word in command]
    said_file = os.path.join(work, "relay-stderr.txt")
    with open(said_file, "w") as said:
        relay = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=said)
    listening, text = None, ""
    deadline = time.monotonic() + GIVE_UP_SECONDS
    while listening is None and time.monotonic() < deadline and relay.poll() is None:
        time.sleep(0.05)
        with open(said_file, encoding="utf-8", errors="replace") as said:
            text = said.read()
        listening = re.search(r"relay listening on ([0-9.]+):([0-9]+)", text)
    if check(listening is not None, f"the relay starts from its unit's command line: {text!r}"):
        answer = tp.Client((listening.group(1), int(listening.group(2)))).call("GET", "/health")
        check(answer.status == 200 and answer.json() == {"ok": True}, f"the relay answers GET /health: {answer.status}")
    tp.terminate(relay)
    check(os.path.isfile(os.path.join(work, "relay", "relay.db")), "the relay keeps its store in the unit's --data folder")


def check_bridge(root):
    bridge = os.path.join(root, "usr/lib/tamrisk/tools/tamrisk-mcp/server.py")
    hello = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                        "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                                   "clientInfo": {"name": "package-check", "version": "1"}}}) + "\n"
    said = run(sys.executable, bridge, input=hello, env={"PATH": "/usr/bin:/bin", "TAMRISK_URL": "http://127.0.0.1:9"})
    try:
        answer = json.loads(said.stdout)
    except ValueError:
        answer = {}
    check(answer.get("result", {}).get("protocolVersion") == "2025-06-18",
          f"the installed bridge answers the handshake: {said.stdout!r} {said.stderr!r}")


def start_lintian(debs):
    """lintian on the three packages, started at once: it is the slowest step
    and needs nothing of the others. Answers what finish_lintian takes."""
    lintian = shutil.which("lintian")
    if not check(lintian is not None, "lintian is installed (scripts/setup)"):
        return None
    said = tempfile.TemporaryFile(mode="w+")
    process = subprocess.Popen([lintian, "--fail-on", "error", "--tag-display-limit", "0", *sorted(debs.values())],
                               stdin=subprocess.DEVNULL, stdout=said, stderr=subprocess.STDOUT)
    return process, said


def finish_lintian(started_lintian):
    if started_lintian is None:
        return
    process, said = started_lintian
    try:
        status = process.wait(GIVE_UP_SECONDS * 3)
    except subprocess.TimeoutExpired:
        process.kill()
        status = process.wait()
    said.seek(0)
    print(said.read(), end="")
    said.close()
    check(status == 0, "lintian reports no error")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--window-inside":
        return window_inside(sys.argv[2], sys.argv[3])
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--cpack", default=shutil.which("cpack"), help="the cpack of the build's CMake")
    parser.add_argument("--keep", help="leave the packages and the unpacked root in this folder")
    arguments = parser.parse_args()
    if not (shutil.which("dpkg-deb") and arguments.cpack):
        print("package check skipped: dpkg-deb or cpack missing")
        return 77
    build = os.path.abspath(arguments.build)
    work = arguments.keep or tempfile.mkdtemp(prefix="tamrisk-packages-")
    lintian = None
    try:
        step("building the packages")
        debs = build_packages(arguments.cpack, build, os.path.join(work, "packages"))
        step("checking their fields and files")
        check_fields(debs, project_version(build))
        lintian = start_lintian(debs)
        root = os.path.join(work, "root")
        for deb in debs.values():
            subprocess.run(["dpkg", "-x", deb, root], check=True)
        check_layout(root)
        installed = tree(root)
        step("the program headless")
        check_headless(root, os.path.join(work, "headless"))
        step("the window under Xvfb")
        check_window(root, os.path.join(work, "window"))
        step("the relay")
        check_relay(root, work)
        check(tree(root) == installed, "the installed programs wrote nothing under their prefix")
        check_bridge(root)
        step("waiting for lintian")
        finish_lintian(lintian)
        lintian = None
    finally:
        if lintian is not None:  # a step above failed: it is not waited for
            lintian[0].kill()
            lintian[0].wait()
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)
    step(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
