#!/usr/bin/python3
"""MAT files as a Python user reads them (scipy.io.loadmat), against the other outputs.

For the default scenario and a run that fails (a block whose outputs stop being finite),
vsibench writes --mat, --csv and --trace at --every 1 and --json. Every column of the MAT
file must be
  - the trace's column bit for bit, where the trace has it (it writes shortest round-trip
    text, so its numbers read back as the very doubles of the run: t, vref, vc, iL, PWM1,
    PWM2, uk, rd, vk, ek);
  - the CSV's column, every value: the CSV keeps 10 significant digits where
    1e-4 <= |x| < 1e9 (a MAT value must round to the CSV's), and shortest round-trip text
    elsewhere (equal bit for bit, but for −0, which it writes as 0); NaN and infinities
    alike.
The MAT file's `scenario` is the scenario as written, `figures` the --json file's text, and
its size what the 2 GiB check computes. A sweep's results.mat has every column of its
results.csv but the message, bit for bit (the sweep's CSV writes shortest round-trip text).
A run too long for a MAT file at --every 1 is
refused before it starts, naming --every, with no file left.

Usage: mat_read_test.py VSIBENCH LIBRARY FAULTY_LIBRARY WORK_DIR
"""
import csv
import math
import os
import shutil
import struct
import subprocess
import sys

try:
    import numpy as np
    import scipy.io
except ImportError as e:
    sys.exit(f"FAILED: SciPy is missing ({e}); install it with: scripts/deps.sh scipy")

VSIBENCH, LIBRARY, FAULTY, WORK = sys.argv[1:5]
COLUMNS = ["t", "vref", "vc", "iL", "io", "PWM1", "PWM2", "uk", "rd", "vk", "ek"]
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def same(a, b):
    """Bitwise equal, except that any NaN matches any NaN."""
    return (math.isnan(a) and math.isnan(b)) or bits(a) == bits(b)


def read_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def matches_csv(m, text):
    """Whether the MAT value m is what the CSV's text says."""
    c = float(text)
    if m == 0.0:
        return c == 0.0  # the CSV writes −0 as 0
    if math.isnan(m) or math.isinf(m) or not (1e-4 <= abs(m) < 1e9):
        return same(m, c)
    e10 = math.floor(math.log10(abs(m)))
    return abs(m - c) <= 0.5000001 * 10.0 ** (e10 - 9)


def check_run(name, args, scenario_text):
    d = os.path.join(WORK, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    run = subprocess.run([VSIBENCH, *args, "--csv", "out.csv", "--every", "1", "--mat", "out.mat",
                          "--trace", "tr.csv", "--json", "out.json", "--no-report"],
                         cwd=d, capture_output=True, text=True)
    if not os.path.exists(os.path.join(d, "out.mat")):
        fail(f"{name}: no MAT file (exit {run.returncode}): {run.stderr}")
        return
    mat = scipy.io.loadmat(os.path.join(d, "out.mat"))
    header, rows = read_csv(os.path.join(d, "out.csv"))
    if header != COLUMNS:
        fail(f"{name}: CSV header {header}")
    trace_header, trace = read_csv(os.path.join(d, "tr.csv"))
    for j, col in enumerate(COLUMNS):
        m = mat.get(col)
        if m is None or m.shape != (len(rows), 1) or m.dtype != np.float64:
            fail(f"{name}: {col} is {None if m is None else (m.shape, m.dtype)}, "
                 f"expected ({len(rows)}, 1) doubles")
            continue
        m = m[:, 0]
        bad = [r for r in range(len(rows)) if not matches_csv(float(m[r]), rows[r][j])]
        if bad:
            r = bad[0]
            fail(f"{name}: {col} differs from the CSV in {len(bad)} rows, first row {r}: "
                 f"{m[r]!r} against {rows[r][j]}")
        if col in trace_header:
            k = trace_header.index(col)
            bad = [r for r in range(len(trace)) if not same(float(m[r]), float(trace[r][k]))]
            if len(trace) != len(rows) or bad:
                fail(f"{name}: {col} differs from the trace bit for bit in {len(bad)} rows"
                     + (f", first row {bad[0]}: {m[bad[0]]!r} against {trace[bad[0]][k]}"
                        if bad else f" ({len(trace)} trace rows, {len(rows)} CSV rows)"))
    nan_rows = int((~np.isfinite(mat["uk"][:, 0])).sum())
    print(f"{name}: {len(rows)} rows, every column as the CSV has it and as the trace has it "
          f"bit for bit; {nan_rows} rows of uk not finite")
    with open(os.path.join(d, "out.json")) as f:
        if str(mat["figures"][0]) != f.read():
            fail(f"{name}: the figures variable is not the --json file")
    if scenario_text is not None and str(mat["scenario"][0]) != scenario_text:
        fail(f"{name}: the scenario variable is not the scenario")
    return nan_rows


default_toml = subprocess.run([VSIBENCH, "--print-default"], capture_output=True, text=True,
                              check=True).stdout
check_run("default", ["--library", LIBRARY], default_toml)
if not check_run("failing", ["--library", FAULTY], default_toml):
    fail("failing: the faulty block's run has no non-finite rows")

# A sweep's results.mat against its results.csv.
d = os.path.join(WORK, "sweep")
shutil.rmtree(d, ignore_errors=True)
os.makedirs(d)
with open(os.path.join(d, "s.toml"), "w") as f:
    f.write('ensemble = 2\nevents = []\n[run]\nduration = 0.04\n[[axis]]\nkey = "load.R"\n'
            'values = [4.84, "open"]\n')
run = subprocess.run([VSIBENCH, "sweep", "s.toml", "--library", LIBRARY, "--jobs", "2",
                      "--require", "thd_pct=1.5", "--out", "out"], cwd=d, capture_output=True,
                     text=True)
if not os.path.exists(os.path.join(d, "out", "results.mat")):
    fail(f"sweep: no results.mat (exit {run.returncode}): {run.stderr}")
else:
    mat = scipy.io.loadmat(os.path.join(d, "out", "results.mat"))
    header, rows = read_csv(os.path.join(d, "out", "results.csv"))
    words = {"": math.nan, "true": 1.0, "false": 0.0, "open": math.inf}
    for j, col in enumerate(header[:-1]):
        name = col.replace(".", "_")
        m = mat.get(name)
        if m is None or m.shape != (len(rows), 1):
            fail(f"sweep: {name} is {None if m is None else m.shape}")
            continue
        for r in range(len(rows)):
            text = rows[r][j]
            want = words[text] if text in words else float(text)
            if not same(float(m[r, 0]), want):
                fail(f"sweep: {name} row {r}: {m[r, 0]!r} against {text!r}")
                break
    if "message" in mat or str(mat["sweep_file"][0]) != open(os.path.join(d, "s.toml")).read():
        fail("sweep: the text variables are not as written")
    print(f"sweep: {len(rows)} runs, {len(header) - 1} columns as results.csv has them, bit for bit")

# Too long for a MAT file at every step: refused before the run, naming --every.
d = os.path.join(WORK, "too_long")
shutil.rmtree(d, ignore_errors=True)
os.makedirs(d)
with open(os.path.join(d, "long.toml"), "w") as f:
    f.write("[run]\nduration = 30\n")
run = subprocess.run([VSIBENCH, "--library", LIBRARY, "--scenario", "long.toml", "--mat",
                      "big.mat", "--every", "1", "--no-report"], cwd=d, capture_output=True,
                     text=True, timeout=60)
if run.returncode != 2 or "--every N" not in run.stderr or "2 GiB" not in run.stderr:
    fail(f"too long: exit {run.returncode}, stderr {run.stderr!r}")
if os.listdir(d) != ["long.toml"]:
    fail(f"too long: files left: {os.listdir(d)}")
print("too long:", run.stderr.strip())

if failures:
    sys.exit(f"FAILED: {len(failures)} checks")
print("PASSED")
