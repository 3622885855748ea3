#!/usr/bin/env python3
"""GET /api/export.ics of a 10,000-task calendar beside a naive Python script
that writes the same calendar as a VEVENT per row from one sqlite3 SELECT,
measured side by side in one run: rounds in turn (each program's export, then
the script), medians of the rounds, ratios printed.

  bench/export_feed.py <program> [<other program> ...]

Every program gets its own data folder with the same tasks, made through its
own API; the script reads the first program's database. Loopback only.
"""
import argparse
import os
import shutil
import sqlite3
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import tamrisk_process as tp  # noqa: E402

DAY_MS = 86_400_000
NOTE = ("Agenda: the week's plans, open questions from the last meeting, who takes which "
        "follow-up; bring the figures; room 3, or the call link in the invite. ")


def seed(address, token, count):
    client = tp.Client(address, token)
    now = int(time.time() * 1000)
    first = now - 360 * DAY_MS
    for i in range(count):
        start = first + (i * 720 * DAY_MS) // count + (i % 9) * 3_600_000
        answer = client.call("POST", "/api/tasks", {
            "title": f"Team meeting {i}, room {i % 7}",
            "note": NOTE + str(i),
            "startAt": start,
            "endAt": start + 3_600_000,
            "allDay": False,
            "origin": "me",
        })
        if answer.status != 200:
            raise tp.ProgramError(f"creating a task answered {answer.status}: {answer.body[:200]!r}")
    client.close()


def escape(text):
    return (text.replace("\\", "\\\\").replace(";", "\\;").replace(",", "\\,")
            .replace("\n", "\\n").replace("\r", ""))


def stamp(ms):
    return time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(ms // 1000))


def naive_export(database):
    """A VEVENT per row of one SELECT, as a short script would write it."""
    now = int(time.time() * 1000)
    db = sqlite3.connect(database)
    rows = db.execute(
        "SELECT id, title, note, start_at, end_at FROM task WHERE deleted_at IS NULL "
        "AND start_at < ? AND COALESCE(end_at, start_at + 1800000) > ? ORDER BY start_at",
        (now + 365 * DAY_MS, now - 365 * DAY_MS)).fetchall()
    out = ["BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tamrisk//Tamrisk Calendar//CN\r\n"]
    for id_, title, note, start, end in rows:
        out.append("BEGIN:VEVENT\r\n")
        out.append(f"UID:{id_}@tamrisk\r\nDTSTAMP:{stamp(start)}\r\nDTSTART:{stamp(start)}\r\n")
        if end is not None and end > start:
            out.append(f"DTEND:{stamp(end)}\r\n")
        out.append(f"SUMMARY:{escape(title)}\r\n")
        if note:
            out.append(f"DESCRIPTION:{escape(note)}\r\n")
        out.append("STATUS:CONFIRMED\r\nEND:VEVENT\r\n")
    out.append("END:VCALENDAR\r\n")
    db.close()
    return "".join(out).encode("utf-8")


def timed(action, times):
    begin = time.perf_counter()
    size = 0
    for _ in range(times):
        size = action()
    return times / (time.perf_counter() - begin), size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--tasks", type=int, default=10_000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--per-round", type=int, default=5)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="tamrisk-export-bench-")
    programs = []
    try:
        for n, path in enumerate(args.programs):
            program = tp.Program(path, os.path.join(folder, f"p{n}"))
            address = program.start()
            token = tp.bootstrap_owner(address)
            seed(address, token, args.tasks)
            programs.append((path, program, tp.Client(address, token)))

        def export_of(client):
            def run():
                answer = client.call("GET", "/api/export.ics")
                if answer.status != 200:
                    raise tp.ProgramError(f"export answered {answer.status}")
                return len(answer.body)
            return run

        database = programs[0][1].database
        rates = {path: [] for path, _, _ in programs}
        rates["script"] = []
        sizes = {}
        for _ in range(args.rounds):
            for path, _, client in programs:
                rate, sizes[path] = timed(export_of(client), args.per_round)
                rates[path].append(rate)
            rate, sizes["script"] = timed(lambda: len(naive_export(database)), args.per_round)
            rates["script"].append(rate)

        script = statistics.median(rates["script"])
        print(f"export of {args.tasks} tasks, {args.rounds} rounds of {args.per_round}, medians:")
        for name, values in rates.items():
            median = statistics.median(values)
            print(f"  {median:8.1f} exports/s  {sizes[name] / 1048576:5.2f} MiB  "
                  f"{median / script:5.2f}x the script  {name}")
    finally:
        for _, program, client in programs:
            client.close()
            program.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
