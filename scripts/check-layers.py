#!/usr/bin/env python3
"""Fails when an #include runs against the layers of the code.

Layers, from the bottom: the foundation (core/runtime, core/json, core/http); the bridge
(core/bridge); the modules (core/auth, core/graph, core/index, core/scan, core/content,
core/cleanup); the application
(core/application); the front ends (desktop/, cli/, app/). A file may include headers of its own
layer or below. Within a module only its command registration (commands.hpp / commands.cpp)
includes the bridge, so that the module's engines can be driven and tested without it.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LAYERS = {
    "core/runtime": 0, "core/json": 0, "core/http": 0,
    "core/bridge": 1,
    "core/auth": 2, "core/graph": 2, "core/index": 2, "core/scan": 2, "core/content": 2, "core/cleanup": 2,
    "core/application": 3,
    "desktop": 4, "cli": 4, "app": 4,
}
MODULES = {"core/auth", "core/graph", "core/index", "core/scan", "core/content", "core/cleanup"}
REGISTRATION = {"commands.hpp", "commands.cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path: str):
    """The layer folder a repository path (or an include written from core/ or the root) is in."""
    for candidate in (path, "core/" + path):
        for folder in sorted(LAYERS, key=len, reverse=True):
            if candidate.startswith(folder + "/"):
                return folder
    return None


def main() -> int:
    problems = []
    for top in ("core", "desktop", "cli", "app"):
        for source in sorted((ROOT / top).rglob("*")):
            if source.suffix not in (".cpp", ".hpp"):
                continue
            rel = source.relative_to(ROOT).as_posix()
            here = folder_of(rel)
            if here is None:
                continue
            for included in INCLUDE.findall(source.read_text(encoding="utf-8")):
                there = folder_of(included)
                if there is None:
                    continue
                if LAYERS[there] > LAYERS[here]:
                    problems.append(f"{rel}: includes {included} from a higher layer ({there} above {here})")
                elif there == "core/bridge" and here in MODULES and source.name not in REGISTRATION:
                    problems.append(f"{rel}: includes {included}; only a module's commands.hpp/.cpp may")
    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} include(s) against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
