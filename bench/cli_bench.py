#!/usr/bin/env python3
"""Figures measured through dupewise-cli against the fake services (tools/fake_services.py).

    python3 bench/cli_bench.py --cli build-release/dupewise-cli [roundtrip] [scan] [budget] [events]

roundtrip  time of one bridge request through `dupewise-cli serve` (get_app_info, one at a time)
scan       a quick scan of 200,000 files in 5,000 folders with 20 ms per request: wall time,
           requests per second, peak requests in flight, peak memory of dupewise-cli
budget     the same scan under a Graph-like request budget per token (50 requests/s, bursts of 100,
           at most 20 requests in flight, 429 with Retry-After / 503 beyond) and without it: files
           read, folders skipped, wall time against requests / rate, answers 429 and 503, CPU time
           and peak memory of dupewise-cli
events     bytes of scan events for one group of 20,000 identical files
delta      a whole-drive quick scan (folderIds ["root"]) of 200,000 files in 5,000 folders at 20 ms per
           request, read through the delta feed against the per-folder listing of the same drive, with
           and without the budget above: requests (goal for delta: files / 999 + 5), wall time, 429
           and 503 answers, peak memory of dupewise-cli; then the peak memory of a delta scan of
           1,000,000 files in 25,000 folders, with the feed in tree order and children first
index      the drive index: 200,000 files in 5,000 folders at 20 ms per request, a whole-drive quick
           scan with an empty index, a rescan of the unchanged drive and one after 1% of its files
           changed (requests of the scan, wall time from the request to its answer's line, not the
           bench's own decoding of it, peak memory of dupewise-cli, the same result as the first?); 1,000,000 files in 25,000 folders: the first scan's peak memory with the feed
           in tree order and children first, then a rescan of the unchanged drive; bytes of index
           per file. Each scan is a new `dupewise-cli serve` that reads the drive summary first, as
           the app's dashboard does
remove     removing 5,000 copies (one of each of 5,000 pairs, after a quick scan in the same
           `dupewise-cli serve`) at 20 ms per request, into the recycle bin and for good: wall time
           and requests; with --before OTHER_CLI the same with that build, in the same run, and the
           ratio after / before
"""

import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "..", "tools", "fake_services.py")


class Fake:
    def __init__(self, *args):
        # The cli's own records and drive indexes go to folders of this fake, not the user's home.
        self.home = tempfile.mkdtemp(prefix="cli_bench_home_")
        self.proc = subprocess.Popen([sys.executable, "-S", FAKE, "--port", "0", "--no-sample", *args],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "PORT":
            raise SystemExit("the fake services did not start")
        self.base = f"http://127.0.0.1:{line[1]}"

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"{self.base}/_control/{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=600) as answer:
            return json.loads(answer.read() or b"{}")

    def env(self):
        env = dict(os.environ)
        env.update(DUPEWISE_GRAPH_URL=self.base + "/v1.0", DUPEWISE_LOGIN_URL=self.base,
                   DUPEWISE_GEO_URL=self.base, no_proxy="127.0.0.1",
                   XDG_STATE_HOME=os.path.join(self.home, "state"), XDG_CACHE_HOME=os.path.join(self.home, "cache"))
        return env

    def forget_indexes(self):
        shutil.rmtree(os.path.join(self.home, "cache"), ignore_errors=True)

    def index_bytes(self):
        total = 0
        for folder, _, names in os.walk(os.path.join(self.home, "cache")):
            total += sum(os.path.getsize(os.path.join(folder, name)) for name in names)
        return total

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def roundtrip(cli):
    proc = subprocess.Popen([cli, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    times = []
    for i in range(3000):
        start = time.perf_counter()
        proc.stdin.write(json.dumps({"id": i, "cmd": "get_app_info"}) + "\n")
        proc.stdin.flush()
        proc.stdout.readline()
        times.append(time.perf_counter() - start)
    proc.stdin.close()
    proc.wait()
    times = times[100:]
    print(f"roundtrip: get_app_info through `dupewise-cli serve`, {len(times)} requests one at a time: "
          f"median {statistics.median(times) * 1e6:.0f} us, p99 {sorted(times)[int(len(times) * 0.99)] * 1e6:.0f} us")


class Finished:
    def __init__(self, stdout, stderr, usage):
        self.stdout = stdout
        self.stderr = stderr
        self.usage = usage  # resource usage of dupewise-cli alone


def run_scan(cli, fake, mode, folder_ids):
    request = {"id": 1, "cmd": mode, "args": {"token": "test-token", "folderIds": folder_ids}}
    start = time.perf_counter()
    proc = subprocess.run([cli, "serve"], input=json.dumps(request) + "\n", capture_output=True, text=True,
                          env=fake.env())
    wall = time.perf_counter() - start
    peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return proc, wall, peak_kib


def run_scan_measured(cli, fake, mode, folder_ids):
    """A scan with the CPU time and peak memory of dupewise-cli alone."""
    request = {"id": 1, "cmd": mode, "args": {"token": "test-token", "folderIds": folder_ids}}
    out_path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"cli_bench_{os.getpid()}.out")
    with open(out_path, "w+") as out:
        start = time.perf_counter()
        proc = subprocess.Popen([cli, "serve"], stdin=subprocess.PIPE, stdout=out, stderr=subprocess.DEVNULL,
                                env=fake.env())
        proc.stdin.write((json.dumps(request) + "\n").encode())
        proc.stdin.close()
        _, _, usage = os.wait4(proc.pid, 0)
        proc.returncode = 0
        wall = time.perf_counter() - start
        out.seek(0)
        stdout = out.read()
    os.unlink(out_path)
    return Finished(stdout, "", usage), wall


# The bench drive: 200,000 files in 5,000 folders, 20 ms per request, and with `budgeted` a
# Graph-like budget of 50 requests/s, bursts of 100 and 20 in flight.
BUDGET = {"rate": 50, "burst": 100, "max_in_flight": 20}


def load_bench_drive(fake, budgeted=False):
    summary = fake.control("POST", "generate", {"folders": 5000, "files": 200000, "dupes": 0.1, "seed": 1})
    fake.control("POST", "delay", {"ms": 20})
    if budgeted:
        fake.control("POST", "budget", BUDGET)
    return summary


def measured_scan(cli, fake, folder_ids):
    """A quick scan of `folder_ids` with the request log cleared first: the answer's result, the
    fake's stats, wall time, the 429 and 503 answers, and the CPU seconds of dupewise-cli."""
    fake.control("DELETE", "requests")
    proc, wall = run_scan_measured(cli, fake, "quick_scan", folder_ids)
    stats = fake.control("GET", "stats")
    result = json.loads(proc.stdout.strip().splitlines()[-1])["ok"]
    by_status = stats.get("by_status", {})
    cpu = proc.usage.ru_utime + proc.usage.ru_stime
    return result, stats, wall, by_status.get("429", 0), by_status.get("503", 0), cpu, proc.usage.ru_maxrss


def scan(cli):
    fake = Fake()
    try:
        summary = load_bench_drive(fake)
        root = fake.control("GET", "item?path=/")["id"]
        fake.control("DELETE", "requests")
        proc, wall, peak_kib = run_scan(cli, fake, "quick_scan", [root])
        stats = fake.control("GET", "stats")
        answer = json.loads(proc.stdout.strip().splitlines()[-1])
        result = answer["ok"]
        print(f"scan: {summary.get('files', 200000)} files in {summary.get('folders', 5000)} folders, 20 ms per request: "
              f"{result['total_files_scanned']} files, {len(result['duplicate_groups'])} groups, "
              f"wall {wall:.1f} s, {stats['count']} requests ({stats['count'] / wall:.0f}/s), "
              f"peak in flight {stats['peak_in_flight']}, peak memory of dupewise-cli {peak_kib / 1024:.0f} MiB")
    finally:
        fake.close()


def budget(cli):
    rate = BUDGET["rate"]
    for budgeted in (False, True):
        fake = Fake()
        try:
            summary = load_bench_drive(fake, budgeted)
            root = fake.control("GET", "item?path=/")["id"]
            result, stats, wall, throttled, busy, cpu, peak_kib = measured_scan(cli, fake, [root])
            requests = stats["count"]
            files = summary.get("files", 200000)
            line = (f"budget: {'50 requests/s, burst 100, 20 in flight' if budgeted else 'no budget'}: "
                    f"{result['total_files_scanned']}/{files} files, {result.get('skipped_folders')} folders skipped, "
                    f"wall {wall:.1f} s, {requests} requests ({requests / wall:.0f}/s), "
                    f"429: {throttled} ({100.0 * throttled / max(requests, 1):.2f}%), 503: {busy}, "
                    f"peak in flight {stats['peak_in_flight']}, CPU of dupewise-cli {cpu:.1f} s, "
                    f"peak memory {peak_kib / 1024:.0f} MiB")
            if budgeted:
                ideal = (requests - throttled - busy) / rate
                line += f", wall / (requests / rate) = {wall / ideal:.3f}"
            print(line, flush=True)
        finally:
            fake.close()


def events(cli):
    fake = Fake()
    try:
        folders = [{"name": f"copies {i}", "children": [{"name": f"desktop-{i}-{j}.ini", "size": 282, "content": "same"}
                                                       for j in range(1000)]} for i in range(20)]
        ids = fake.control("POST", "drive", {"children": folders})
        proc, wall, _ = run_scan(cli, fake, "deep_scan", [ids["root_id"]])
        total = 0
        counts = {}
        for line in proc.stdout.splitlines():
            message = json.loads(line)
            if message.get("event") in ("duplicate-found", "duplicate-updated"):
                total += len(line) + 1
                counts[message["event"]] = counts.get(message["event"], 0) + 1
        result = json.loads(proc.stdout.strip().splitlines()[-1])["ok"]
        files = len(result["duplicate_groups"][0]["files"]) if result["duplicate_groups"] else 0
        print(f"events: one group of {files} identical files: {total / 1e6:.1f} MB of group events "
              f"({counts}), wall {wall:.1f} s")
    finally:
        fake.close()


def delta(cli):
    rate = BUDGET["rate"]

    def one(fake, how, files, budgeted):
        root = fake.control("GET", "item?path=/")["id"]
        result, stats, wall, throttled, busy, cpu, peak_kib = measured_scan(
            cli, fake, ["root"] if how == "delta" else [root])
        requests = stats["count"]
        line = (f"{how:>10}: {result['total_files_scanned']}/{files} files, "
                f"{len(result['duplicate_groups'])} groups, {result.get('skipped_folders')} folders skipped, "
                f"{requests} requests")
        if how == "delta":
            line += f" (goal <= {files / 999 + 5:.1f})"
        line += (f", wall {wall:.1f} s, 429: {throttled}, 503: {busy}, CPU of dupewise-cli {cpu:.1f} s, "
                 f"peak memory {peak_kib / 1024:.0f} MiB")
        if budgeted:
            line += f", wall / (requests / rate) = {wall / ((requests - throttled - busy) / rate):.3f}"
        print(line, flush=True)
        return result

    for budgeted in (False, True):
        fake = Fake()
        try:
            summary = load_bench_drive(fake, budgeted)
            print(f"delta: 200,000 files in 5,000 folders, 20 ms per request, "
                  f"{'50 requests/s, burst 100, 20 in flight' if budgeted else 'no budget'}:", flush=True)
            results = [one(fake, how, summary.get("files", 200000), budgeted) for how in ("delta", "folders")]
            same = (results[0]["total_files_scanned"] == results[1]["total_files_scanned"]
                    and results[0]["total_duplicates"] == results[1]["total_duplicates"]
                    and results[0]["wasted_space"] == results[1]["wasted_space"])
            print(f"{'':>10}  same files, duplicates and wasted space both ways: {same}", flush=True)
        finally:
            fake.close()
    fake = Fake()
    try:
        fake.control("POST", "config", {"record_limit": 1000})
        summary = fake.control("POST", "generate", {"folders": 25000, "files": 1000000, "dupes": 0.1, "seed": 1})
        for order in ("tree", "children_first"):
            fake.control("POST", "delta", {"order": order})
            print(f"delta: 1,000,000 files in 25,000 folders, no delay, feed order {order}:", flush=True)
            one(fake, "delta", summary.get("files", 1000000), False)
    finally:
        fake.close()


class Serve:
    """`dupewise-cli serve`, one request at a time: send, then read lines until its answer."""

    def __init__(self, cli, fake, env=None):
        environment = fake.env()
        environment.update(env or {})
        self.proc = subprocess.Popen([cli, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1, env=environment)
        self.next_id = 0

    def call(self, cmd, args):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()
        events = 0
        for line in self.proc.stdout:
            message = json.loads(line)
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise SystemExit(f"{cmd}: {message['error']}")
                return message["ok"], events
            events += 1
        raise SystemExit(f"dupewise-cli ended before answering {cmd}")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def indexed_scan(cli, fake):
    """A whole-drive quick scan by a new `dupewise-cli serve` that reads the drive summary first:
    the result, the scan's requests, its wall time and the peak memory of dupewise-cli."""
    proc = subprocess.Popen([cli, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True, bufsize=1, env=fake.env())

    def call(number, cmd, args):
        """The answer's line, undecoded: the clock stops when it has arrived."""
        proc.stdin.write(json.dumps({"id": number, "cmd": cmd, "args": args}) + "\n")
        proc.stdin.flush()
        prefix = f'{{"id":{number},'
        for line in proc.stdout:
            if line.startswith(prefix):
                return line
            # anything else is an event: read, not decoded, so that the reader keeps up
        raise SystemExit(f"dupewise-cli ended before answering {cmd}")

    def ok(cmd, line):
        message = json.loads(line)
        if "error" in message:
            raise SystemExit(f"{cmd}: {message['error']}")
        return message["ok"]

    ok("get_drive_info", call(1, "get_drive_info", {"token": "test-token"}))
    fake.control("DELETE", "requests")
    start = time.perf_counter()
    line = call(2, "quick_scan", {"token": "test-token", "folderIds": ["root"]})
    wall = time.perf_counter() - start
    # The peak of dupewise-cli's own memory since it started. Not ru_maxrss: Linux carries the
    # high-water mark of the forked bench over exec, and this bench holds the decoded results of
    # the scans before (hundreds of MB for a million files).
    with open(f"/proc/{proc.pid}/status") as status:
        peak_kib = next(int(field.split()[1]) for field in status if field.startswith("VmHWM:"))
    result = ok("quick_scan", line)
    requests = fake.control("GET", "stats")["count"]
    proc.stdin.close()
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    return result, requests, wall, peak_kib, usage.ru_utime + usage.ru_stime


def index(cli):
    def line(label, result, requests, wall, peak_kib, cpu, same=None):
        text = (f"index: {label}: {result['total_files_scanned']:,} files, {len(result['duplicate_groups']):,} groups, "
                f"{requests} requests, wall {wall:.2f} s, CPU of dupewise-cli {cpu:.2f} s, "
                f"peak memory {peak_kib / 1024:.0f} MiB")
        if same is not None:
            text += f", same result as a scan without the index: {same}"
        print(text, flush=True)

    def summary(result):
        groups = sorted(sorted(f["id"] for f in g["files"]) for g in result["duplicate_groups"])
        return (result["total_files_scanned"], result["total_duplicates"], result["wasted_space"], groups)

    fake = Fake()
    try:
        files = load_bench_drive(fake).get("files", 200000)
        first = indexed_scan(cli, fake)
        line("200,000 files, 20 ms per request, first scan (empty index)", *first)
        print(f"index: {fake.index_bytes() / files:.0f} bytes of index per file", flush=True)
        again = indexed_scan(cli, fake)
        line("200,000 files, rescan of the unchanged drive", *again, same=summary(again[0]) == summary(first[0]))
        fake.control("POST", "change_many", {"count": files // 100, "seed": 7})
        changed = indexed_scan(cli, fake)
        fake.forget_indexes()
        fresh = indexed_scan(cli, fake)
        line("200,000 files, rescan after 1% changed", *changed, same=summary(changed[0]) == summary(fresh[0]))
    finally:
        fake.close()
    fake = Fake()
    try:
        fake.control("POST", "config", {"record_limit": 1000})
        files = fake.control("POST", "generate", {"folders": 25000, "files": 1000000, "dupes": 0.1, "seed": 1})
        files = files.get("files", 1000000)
        for order in ("tree", "children_first"):
            fake.forget_indexes()
            fake.control("POST", "delta", {"order": order})
            line(f"1,000,000 files, no delay, first scan, feed order {order}", *indexed_scan(cli, fake))
        print(f"index: {fake.index_bytes() / files:.0f} bytes of index per file", flush=True)
        line("1,000,000 files, rescan of the unchanged drive", *indexed_scan(cli, fake))
    finally:
        fake.close()


def first(cli, runs=2):
    """The first whole-drive scan with an empty index against the same scan with the index turned off
    (no cache folder can be made), alternated in the same run: wall time and CPU of dupewise-cli."""
    fake = Fake()
    try:
        load_bench_drive(fake)
        blocked = os.path.join(fake.home, "no-cache")
        open(blocked, "w").close()
        plain_env = fake.env
        figures = {"index": [], "no index": []}
        for _ in range(runs):
            for label in ("index", "no index"):
                fake.forget_indexes()
                if label == "no index":
                    fake.env = lambda: dict(plain_env(), XDG_CACHE_HOME=blocked)
                result, requests, wall, peak_kib, cpu = indexed_scan(cli, fake)
                fake.env = plain_env
                figures[label].append((wall, cpu))
                print(f"first: {label}: {result['total_files_scanned']:,} files, {requests} requests, wall {wall:.2f} s, "
                      f"CPU {cpu:.2f} s, peak {peak_kib / 1024:.0f} MiB", flush=True)
        best = {label: min(runs) for label, runs in figures.items()}
        print(f"first: best wall with the index / without = {best['index'][0] / best['no index'][0]:.2f}")
    finally:
        fake.close()


REMOVE_PAIRS = 5000


def remove_once(cli, command, env=None):
    """Loads 5,000 pairs, scans them, then times the removal of every second copy."""
    fake = Fake()
    try:
        tree = []
        for folder in ("A", "B"):
            files = [{"name": f"f{i:05d}.bin", "id": f"{folder}{i:05d}", "size": 100 + i, "content": f"c{i}"}
                     for i in range(REMOVE_PAIRS)]
            tree.append({"name": folder, "id": folder, "children": files})
        fake.control("POST", "drive", tree)
        serve = Serve(cli, fake, env)
        result, _ = serve.call("quick_scan", {"token": "test-token", "folderIds": ["A", "B"]})
        if len(result["duplicate_groups"]) != REMOVE_PAIRS:
            raise SystemExit(f"the scan found {len(result['duplicate_groups'])} groups")
        ids = [f"B{i:05d}" for i in range(REMOVE_PAIRS)]
        fake.control("POST", "delay", {"ms": 20})
        fake.control("DELETE", "requests")
        start = time.perf_counter()
        removed, events = serve.call(command, {"token": "test-token", "fileIds": ids})
        wall = time.perf_counter() - start
        serve.close()
        stats = fake.control("GET", "stats")
        http_requests = sum(stats["by_method"].values())
        return wall, len(removed), http_requests, stats["count"] - http_requests, stats["peak_in_flight"]
    finally:
        fake.close()


def remove(cli, before=None):
    state = tempfile.mkdtemp(prefix="cli_bench_state_")
    # A state folder that cannot be made: the removal journal is not written (the command says so on
    # standard error and goes on), for the journal's own cost.
    blocked = os.path.join(state, "file")
    open(blocked, "w").close()
    for command in ("move_to_trash", "delete_files"):
        runs = [("before", before, None)] if before else []
        runs.append(("after, journal not written", cli, {"XDG_STATE_HOME": blocked}))
        runs.append(("after", cli, {"XDG_STATE_HOME": state}))
        walls = {}
        for label, binary, env in runs:
            wall, removed, requests, parts, peak = remove_once(binary, command, env)
            walls[label] = wall
            print(f"remove: {command} of {REMOVE_PAIRS:,} copies at 20 ms per request, {label}: {wall:.2f} s, "
                  f"{removed:,} removed, {requests:,} HTTP requests (+{parts:,} reads inside batches), "
                  f"peak {peak} in flight")
        if before:
            print(f"remove: {command}: after / before = {walls['after'] / walls['before']:.2f}")
        print(f"remove: {command}: with the journal / without = "
              f"{walls['after'] / walls['after, journal not written']:.3f}")
    shutil.rmtree(state, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", default=os.path.join(HERE, "..", "build-release", "dupewise-cli"))
    parser.add_argument("--before", help="another dupewise-cli to compare with (remove)")
    parser.add_argument("what", nargs="*", default=["roundtrip", "scan", "budget", "events"])
    options = parser.parse_args()
    for what in options.what:
        if what == "remove":
            remove(options.cli, options.before)
            continue
        {"roundtrip": roundtrip, "scan": scan, "budget": budget, "events": events, "delta": delta,
         "index": index, "first": first}[what](options.cli)


if __name__ == "__main__":
    main()
