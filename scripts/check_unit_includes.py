#!/usr/bin/python3
"""Checks that no two units of the source tree include each other, directly or round a loop.

A unit is a folder of code with one concern: bench/NAME, host/NAME, fmu/NAME and studio/NAME,
and each other top-level folder (ieee_cigre, firmware, version, ...). The block core is one
unit over the three folders of its layout (block, control, pwm: the step in block/ runs the
controller and the modulator, which both keep their state in block/'s record). Tests and the
fuzzer belong to no unit: they sit above what they test.

    scripts/check_unit_includes.py [REPO_ROOT]

Prints each loop with one include that closes it and exits 1; exits 0 when the units form a
hierarchy. A loop listed in KNOWN_LOOPS is printed as a note and does not fail the check: it is
one the tree still has, named so that it is not forgotten and that no other joins it.
"""
import collections
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
GROUPED = ("bench", "host", "fmu", "studio")
BLOCK_CORE = ("block", "control", "pwm")
SKIPPED = {"build", ".git", "node_modules", "tests", "fuzz"}
# Loops the tree still has, each a frozenset of unit names with a comment saying how it is to
# be broken; none today. A loop listed here is reported as a note rather than a failure.
KNOWN_LOOPS = []


def unit_of(path):
    """The unit of a repository path, or None for a test, the fuzzer or a file at the top."""
    parts = path.split("/")
    if len(parts) < 2 or SKIPPED.intersection(parts[:-1]):
        return None
    if parts[0] in BLOCK_CORE:
        return "block core (block, control, pwm)"
    if parts[0] in GROUPED and len(parts) > 2:
        return "/".join(parts[:2])
    return parts[0]


def include_graph(root):
    """Edges unit -> units it includes, each with one include that makes it."""
    edges = collections.defaultdict(dict)
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED)
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".c")):
                continue
            path = os.path.relpath(os.path.join(folder, name), root)
            unit = unit_of(path)
            if unit is None:
                continue
            with open(os.path.join(root, path), errors="replace") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                other = unit_of(included)
                if other and other != unit and os.path.exists(os.path.join(root, included)):
                    edges[unit].setdefault(other, f"{path} includes {included}")
    return edges


def loops(edges):
    """The strongly connected sets of more than one unit (Tarjan's algorithm)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, {})):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    edges = include_graph(root)
    failed = False
    for group in loops(edges):
        known = frozenset(group) in KNOWN_LOOPS
        failed = failed or not known
        print(("check_unit_includes: a known loop (KNOWN_LOOPS): " if known else
               "check_unit_includes: these units include each other: ") + ", ".join(group))
        for a in group:
            for b in group:
                if b in edges.get(a, {}):
                    print(f"  {a} -> {b}: {edges[a][b]}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
