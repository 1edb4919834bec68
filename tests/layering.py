#!/usr/bin/env python3
"""Checks the include directions of src/.

  layering.py SRC libraries    a lower library folder never includes a higher one
  layering.py SRC screens      no two folders of ui/ include each other
  layering.py SRC agent        at most two agent folders include one above them in their order

Only includes of files that exist under SRC count: a generated header (platform/BuildValues.h) is a
value file, not the library's code. Exits 1 and names each offending include when a check fails.
"""
import collections
import os
import re
import sys

# Lowest first; folders of one level may not include each other either. launch/ is the command that loads
# the program, without Qt. start/ is the program's own startup code: it uses nothing above base (the build
# values are generated), and platform includes it.
LIBRARIES = [["launch"], ["base"], ["start"], ["platform"], ["api"], ["agent", "chat", "cloud", "render", "update"],
             ["app", "mathjax"], ["ui"], ["main"]]
AGENT = ["workspace", "config", "process", "tools", "history", "mcp", "session"]
# The agent folders form one library, so a few folders may include one above them (tools reads
# history's diff engine, process runs hooks in the tools' sandbox); more means the order has stopped
# meaning anything.
AGENT_UPWARD_LIMIT = 2

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def includes(root):
    """(including file, included file) pairs, both relative to root, for every include of a file in root."""
    pairs = []
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            source = os.path.relpath(path, root)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if os.path.isfile(os.path.join(root, target)):
                    pairs.append((source, target))
    return sorted(pairs)


def library(path):
    parts = path.split("/")
    return parts[0] if len(parts) > 1 else "main"


def subfolder(path, top):
    parts = path.split("/")
    return parts[1] if len(parts) > 2 and parts[0] == top else None


def check_libraries(pairs):
    level = {name: i for i, names in enumerate(LIBRARIES) for name in names}
    problems = []
    for source, target in pairs:
        a, b = library(source), library(target)
        if a == b:
            continue
        if a not in level or b not in level:
            problems.append(f"{source} -> {target}: a folder the order does not name")
        elif level[b] >= level[a]:
            problems.append(f"{source} -> {target}: {a} may not include {b}")
    return problems


def check_screens(pairs):
    edges = collections.defaultdict(list)
    for source, target in pairs:
        a, b = subfolder(source, "ui"), subfolder(target, "ui")
        if a and b and a != b:
            edges[(a, b)].append(f"{source} -> {target}")
    problems = []
    for (a, b), lines in sorted(edges.items()):
        if a < b and (b, a) in edges:
            problems.append(f"ui/{a} and ui/{b} include each other:")
            problems += ["  " + line for line in lines + edges[(b, a)]]
    return problems


def check_agent(pairs):
    rank = {name: i for i, name in enumerate(AGENT)}
    upward = collections.defaultdict(list)
    for source, target in pairs:
        a, b = subfolder(source, "agent"), subfolder(target, "agent")
        if a in rank and b in rank and rank[b] > rank[a]:
            upward[(a, b)].append(f"{source} -> {target}")
    unknown = sorted({f for s, t in pairs for f in (subfolder(s, "agent"), subfolder(t, "agent"))
                      if f and f not in rank})
    problems = [f"agent/{name}: a folder the order does not name" for name in unknown]
    if len(upward) > AGENT_UPWARD_LIMIT:
        problems.append(f"{len(upward)} folders include one above them in the agent folders' order "
                        f"({' < '.join(AGENT)}), at most {AGENT_UPWARD_LIMIT} may:")
        for (a, b), lines in sorted(upward.items(), key=lambda item: (rank[item[0][0]], rank[item[0][1]])):
            problems.append(f"  agent/{a} -> agent/{b}")
            problems += ["    " + line for line in lines]
    return problems


CHECKS = {"libraries": check_libraries, "screens": check_screens, "agent": check_agent}


def main(argv):
    if len(argv) < 3 or any(name not in CHECKS for name in argv[2:]):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    pairs = includes(argv[1])
    failed = False
    for name in argv[2:]:
        problems = CHECKS[name](pairs)
        print(f"{name}: {'ok' if not problems else 'FAILED'}")
        for line in problems:
            print("  " + line)
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
