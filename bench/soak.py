#!/usr/bin/env python3
"""Load soak: many concurrent clients send a mix of reads and writes to one
instance of the real program for a fixed time: task lists (ranged and not),
task creates and patches, search, the calendar export, and agent reads under
agent tokens got through the invite-code routes, kept within the agents' read
limit.

Passes when no request failed (the limits' own 429 answers are counted apart
and allowed), the program is still serving at the end and stops cleanly, and
its log never says that a writer gave up waiting for the write connection.
Prints requests, errors, 429s and the p50/p99/max latency per route. Usage:
  soak.py --program build/tamrisk [--clients 64] [--seconds 60] [--seed N]
"""
import argparse
import os
import random
import sys
import tempfile
import threading
import time
import urllib.parse

# The helper is imported from the source tree, which must stay free of caches.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import tamrisk_process as tp  # noqa: E402

# The agent read limit is 120 a clock minute per token; the soak stays below it.
AGENT_READS_PER_MINUTE = 100
WORDS = ("周会", "review", "设计", "lunch", "客户", "sprint", "面试", "demo", "预算", "retro")
DAY_MS = 86_400_000


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.latencies = {}  # route -> [seconds]
        self.limited = {}    # route -> number of 429s
        self.errors = []     # (route, what)

    def record(self, route, seconds, status, body):
        with self.lock:
            self.latencies.setdefault(route, []).append(seconds)
            if status == 429:
                self.limited[route] = self.limited.get(route, 0) + 1
            elif status != 200:
                self.errors.append((route, f"{status} {body[:200]!r}"))

    def failed(self, route, error):
        with self.lock:
            self.errors.append((route, f"no answer: {error!r}"))


class AgentBudget:
    """Agent reads a token may still make in the current clock minute."""

    def __init__(self, tokens):
        self.lock = threading.Lock()
        self.tokens = tokens
        self.used = {token: (0, 0) for token in tokens}  # token -> (minute, reads)

    def take(self, rng):
        minute = int(time.time() * 1000) // 60_000
        with self.lock:
            for token in rng.sample(self.tokens, len(self.tokens)):
                seen, reads = self.used[token]
                if seen != minute:
                    seen, reads = minute, 0
                if reads < AGENT_READS_PER_MINUTE:
                    self.used[token] = (seen, reads + 1)
                    return token
        return None


def percentile(sorted_values, fraction):
    if not sorted_values:
        return 0.0
    index = min(len(sorted_values) - 1, max(0, int(round(fraction * len(sorted_values) + 0.5)) - 1))
    return sorted_values[index]


class SoakClient(threading.Thread):
    def __init__(self, address, owner_token, budget, stats, deadline, rng, number):
        super().__init__(daemon=True)
        self.owner = tp.Client(address, owner_token, timeout=90)
        self.agents = {}
        self.address = address
        self.budget = budget
        self.stats = stats
        self.deadline = deadline
        self.rng = rng
        self.number = number
        self.own_tasks = []

    def call(self, client, route, method, path, body=None):
        started = time.perf_counter()
        try:
            answer = client.call(method, path, body)
        except (OSError, tp.http.client.HTTPException) as error:
            self.stats.failed(route, error)
            return None
        self.stats.record(route, time.perf_counter() - started, answer.status, answer.body)
        return answer

    def agent(self, token):
        # One agent connection open at a time: with the owner's, the clients
        # stay within the connections the server takes from one address,
        # beyond which it closes the longest idle ones.
        for other, client in self.agents.items():
            if other != token:
                client.close()
        if token not in self.agents:
            self.agents[token] = tp.Client(self.address, token, timeout=90)
        return self.agents[token]

    def run(self):
        operations = [
            (20, self.list_range), (8, self.list_all), (15, self.create_task), (15, self.patch_task),
            (12, self.search), (5, self.export), (12, self.agent_read), (4, self.agent_whoami),
        ]
        weights = [weight for weight, _ in operations]
        try:
            while time.monotonic() < self.deadline:
                self.rng.choices(operations, weights)[0][1]()
        finally:
            self.owner.close()
            for client in self.agents.values():
                client.close()

    def window(self):
        start = int(time.time() * 1000) + self.rng.randrange(-7, 7) * DAY_MS
        return start, start + 7 * DAY_MS

    def list_range(self):
        start, end = self.window()
        self.call(self.owner, "GET /api/tasks (range)", "GET", f"/api/tasks?from={start}&to={end}")

    def list_all(self):
        self.call(self.owner, "GET /api/tasks", "GET", "/api/tasks?limit=200")

    def create_task(self):
        start = self.window()[0] + self.rng.randrange(0, DAY_MS)
        title = f"{self.rng.choice(WORDS)} {self.number}-{len(self.own_tasks)}"
        answer = self.call(self.owner, "POST /api/tasks", "POST", "/api/tasks", {
            "title": title, "note": "soak", "startAt": start, "endAt": start + 1_800_000})
        if answer and answer.status == 200:
            self.own_tasks.append(answer.json()["id"])

    def patch_task(self):
        if not self.own_tasks:
            return self.create_task()
        task_id = self.rng.choice(self.own_tasks)
        self.call(self.owner, "PATCH /api/tasks/{id}", "PATCH", f"/api/tasks/{task_id}",
                  {"note": f"soak {self.rng.getrandbits(32):08x}", "status": self.rng.choice(("todo", "done"))})

    def search(self):
        query = urllib.parse.urlencode({"q": self.rng.choice(WORDS)})
        self.call(self.owner, "GET /api/search", "GET", f"/api/search?{query}")

    def export(self):
        start, end = self.window()
        self.call(self.owner, "GET /api/export.ics", "GET", f"/api/export.ics?from={start}&to={end}")

    def agent_read(self):
        token = self.budget.take(self.rng)
        if token is None:
            return self.agent_whoami()
        if self.rng.random() < 0.7:
            self.call(self.agent(token), "GET /api/agent/tasks", "GET", "/api/agent/tasks")
        else:
            self.call(self.agent(token), "GET /api/agent/members", "GET", "/api/agent/members")

    def agent_whoami(self):
        token = self.rng.choice(self.budget.tokens)
        self.call(self.agent(token), "GET /api/agent/whoami", "GET", "/api/agent/whoami")


def prepare(address, token, rng, tasks, agents):
    """Tasks to read, search and export, and the agents' tokens."""
    owner = tp.Client(address, token)
    now = int(time.time() * 1000)
    for n in range(tasks):
        start = now + rng.randrange(-14, 14) * DAY_MS + rng.randrange(0, DAY_MS)
        answer = owner.call("POST", "/api/tasks", {"title": f"{rng.choice(WORDS)} seed {n}", "startAt": start,
                                                   "endAt": start + 3_600_000})
        if answer.status != 200:
            raise tp.ProgramError(f"seeding a task answered {answer.status}: {answer.body[:200]!r}")
    agent_tokens = []
    for n in range(agents):
        code = owner.call("POST", "/api/agents/invite-code", {"label": f"soak agent {n}", "scopes": ["read"]})
        if code.status != 200:
            raise tp.ProgramError(f"invite code answered {code.status}: {code.body[:200]!r}")
        redeemed = tp.Client(address).call("POST", "/api/agent/redeem", {"code": code.json()["code"]})
        if redeemed.status != 200:
            raise tp.ProgramError(f"redeem answered {redeemed.status}: {redeemed.body[:200]!r}")
        agent_tokens.append(redeemed.json()["token"])
    owner.close()
    return agent_tokens


def run(args):
    rng = random.Random(args.seed)
    folder = args.folder or tempfile.mkdtemp(prefix="tamrisk-soak-")
    program = tp.Program(args.program, folder)
    stats = Stats()
    problems = []
    program.start()
    try:
        token = tp.bootstrap_owner(program.address)
        budget = AgentBudget(prepare(program.address, token, rng, args.seed_tasks, args.agents))
        deadline = time.monotonic() + args.seconds
        started = time.monotonic()
        clients = [SoakClient(program.address, token, budget, stats, deadline, random.Random(rng.getrandbits(64)), n)
                   for n in range(args.clients)]
        for client in clients:
            client.start()
        for client in clients:
            client.join()
        elapsed = time.monotonic() - started
        health = tp.Client(program.address).call("GET", "/api/health")
        if health.status != 200:
            problems.append(f"health answered {health.status} after the soak")
        waits = program.write_wait_failures()
        status = program.stop()
        if status != 0:
            problems.append(f"the program ended with status {status} on SIGTERM")
    finally:
        program.kill()

    total = sum(len(values) for values in stats.latencies.values())
    limited = sum(stats.limited.values())
    print(f"soak: {args.clients} clients, {elapsed:.1f} s, seed {args.seed}")
    print(f"requests: {total} ({total / elapsed:.0f}/s), errors: {len(stats.errors)}, 429s: {limited}, "
          f"write-wait failures in the log: {len(waits)}")
    print(f"{'route':<28} {'requests':>9} {'429s':>6} {'p50 ms':>9} {'p99 ms':>9} {'max ms':>9}")
    for route in sorted(stats.latencies):
        values = sorted(stats.latencies[route])
        print(f"{route:<28} {len(values):>9} {stats.limited.get(route, 0):>6} {percentile(values, 0.5) * 1000:>9.1f} "
              f"{percentile(values, 0.99) * 1000:>9.1f} {values[-1] * 1000:>9.1f}")
    for route, what in stats.errors[:20]:
        problems.append(f"{route}: {what}")
    problems += ["log: " + line for line in waits[:10]]
    return tp.end_run(problems, f"FAILED; the data folder is kept at {folder}", folder, keep_folder=bool(args.folder))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the tamrisk program to run")
    parser.add_argument("--clients", type=int, default=64)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--agents", type=int, default=4, help="agent tokens the agent reads use")
    parser.add_argument("--seed-tasks", type=int, default=300, help="tasks made before the soak starts")
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--folder", help="keep the run's folders here instead of a temporary folder")
    sys.exit(run(parser.parse_args()))


if __name__ == "__main__":
    main()
