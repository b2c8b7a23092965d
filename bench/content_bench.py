#!/usr/bin/env python3
"""Figures of the content check, measured through dupewise-cli against the fake services.

    python3 bench/content_bench.py --cli build-release/dupewise-cli [check] [remove] [--before OTHER_CLI]

check   two copies of 1 GiB each (Graph reporting only quickXorHash), scanned deep and checked
        with verify_content in one `dupewise-cli serve`: the CPU time of dupewise-cli for the check
        per GB checked (SHA-256 + quickXorHash + the transfer from the loopback fake; goal 3 s),
        wall time, and its peak memory (VmHWM) during the check above the same process idle
        (goal 64 MiB)
remove  1,000 pairs of small files with only quickXorHash, scanned deep and proven by
        verify_content, then one copy of each moved to the recycle bin at 20 ms per request (the
        proof read from the drive index): wall time of the removal; with --before OTHER_CLI the
        same removal by that build (which needs no proof) and the ratio (goal: at most 1.1)
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cli_bench import Fake, Serve  # noqa: E402

GIB = 1 << 30


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(name + ":"))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def check(cli):
    fake = Fake()
    try:
        files = [{"name": name, "id": name, "data": {"seed": 1, "size": GIB}, "hashes": "quickxor"}
                 for name in ("a.bin", "b.bin")]
        fake.control("POST", "drive", [{"name": "F", "id": "F", "children": files}])
        serve = Serve(cli, fake)
        serve.call("get_app_info", {})
        idle_kib = status_field(serve.proc.pid, "VmHWM")
        result, _ = serve.call("deep_scan", {"token": "test-token", "folderIds": ["F"]})
        if len(result["duplicate_groups"]) != 1:
            raise SystemExit("the scan did not group the copies")
        scanned_kib = status_field(serve.proc.pid, "VmHWM")
        cpu_before = cpu_seconds(serve.proc.pid)
        start = time.perf_counter()
        answer, events = serve.call("verify_content", {"token": "test-token", "fileIds": ["a.bin", "b.bin"]})
        wall = time.perf_counter() - start
        cpu = cpu_seconds(serve.proc.pid) - cpu_before
        peak_kib = status_field(serve.proc.pid, "VmHWM")
        serve.close()
        proven = answer["groups"] == [{"group_id": "group-1", "same": [["a.bin", "b.bin"]], "unproven": []}]
        gb = 2 * GIB / 1e9
        print(f"check: 2 x 1 GiB, proven: {proven}, wall {wall:.2f} s ({2 * GIB / wall / 1e6:.0f} MB/s), "
              f"CPU of dupewise-cli {cpu:.2f} s = {cpu / gb:.2f} s per GB, peak memory {peak_kib / 1024:.1f} MiB, "
              f"idle {idle_kib / 1024:.1f} MiB (after the scan {scanned_kib / 1024:.1f} MiB), "
              f"check above idle {(peak_kib - idle_kib) / 1024:.1f} MiB, {events} events", flush=True)
    finally:
        fake.close()


PAIRS = 1000


def remove_once(cli, prove):
    fake = Fake()
    try:
        tree = []
        for folder in ("A", "B"):
            files = [{"name": f"f{i:05d}.bin", "id": f"{folder}{i:05d}", "data": {"seed": i, "size": 1000 + i},
                      "hashes": "quickxor"} for i in range(PAIRS)]
            tree.append({"name": folder, "id": folder, "children": files})
        fake.control("POST", "drive", tree)
        serve = Serve(cli, fake)
        result, _ = serve.call("deep_scan", {"token": "test-token", "folderIds": ["A", "B"]})
        if len(result["duplicate_groups"]) != PAIRS:
            raise SystemExit(f"the scan found {len(result['duplicate_groups'])} groups")
        if prove:
            answer, _ = serve.call("verify_content", {"token": "test-token",
                                                      "fileIds": [f"{f}{i:05d}" for f in "AB" for i in range(PAIRS)]})
            if any(len(group["same"]) != 1 or group["unproven"] for group in answer["groups"]):
                raise SystemExit("the check did not prove every pair")
        ids = [f"B{i:05d}" for i in range(PAIRS)]
        fake.control("POST", "delay", {"ms": 20})
        fake.control("DELETE", "requests")
        start = time.perf_counter()
        removed, _ = serve.call("move_to_trash", {"token": "test-token", "fileIds": ids})
        wall = time.perf_counter() - start
        serve.close()
        downloads = sum(1 for entry in fake.control("GET", "requests")["requests"] if entry.get("host") == "download")
        return wall, len(removed), downloads
    finally:
        fake.close()


def remove(cli, before=None):
    walls = {}
    runs = ([("before", before, False)] if before else []) + [("after", cli, True)]
    for label, binary, prove in runs:
        wall, removed, downloads = remove_once(binary, prove)
        walls[label] = wall
        print(f"remove: {PAIRS:,} proven copies to the bin at 20 ms per request, {label}: {wall:.2f} s, "
              f"{removed:,} removed, {downloads} downloads during the removal", flush=True)
    if before:
        print(f"remove: after / before = {walls['after'] / walls['before']:.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", default=os.path.join(os.path.dirname(__file__), "..", "build-release", "dupewise-cli"))
    parser.add_argument("--before", help="another dupewise-cli to compare the removal with")
    parser.add_argument("what", nargs="*", default=["check", "remove"])
    options = parser.parse_args()
    for what in options.what:
        if what == "remove":
            remove(options.cli, options.before)
        else:
            check(options.cli)


if __name__ == "__main__":
    main()
