#!/usr/bin/env python3
"""Starts the app and a minimal Qt window as whole processes, the same way and in alternation, and
prints for each: time from spawn to the first painted frame, resident memory and processor time a few
seconds after the spawn, and the ratio of the app's median to the minimal window's.

Runs inside a private session bus and keyring (tests/support/with-keyring.sh) so the app meets a
Secret Service as it would on a desktop; each start gets a fresh HOME. The app is measured twice: first at
the sign-in screen, then, once the stand-in service's demo account is signed in and its session kept in
the keyring, at the empty dashboard.
"""
import argparse
import os
import pathlib
import secrets
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PAGE = os.sysconf("SC_PAGE_SIZE")
TICK = os.sysconf("SC_CLK_TCK")


def resident_mb(pid):
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * PAGE / 1e6


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime, fields 14 and 15 counted from the pid.
    return (int(fields[11]) + int(fields[12])) / TICK


def measure(program, settle, base):
    home = pathlib.Path(tempfile.mkdtemp(dir=base))
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_CACHE_HOME", "cache")):
        (home / sub).mkdir()
        env[name] = str(home / sub)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    env["QUORLAI_REPORT_FIRST_FRAME"] = "1"
    start = time.monotonic()
    process = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    first_frame = None
    for line in process.stdout:
        if line.startswith("first-frame "):
            first_frame = float(line.split()[1]) - start
            break
    remaining = start + settle - time.monotonic()
    if remaining > 0:
        time.sleep(remaining)
    alive = process.poll() is None
    rss = resident_mb(process.pid) if alive else float("nan")
    cpu = cpu_seconds(process.pid) if alive else float("nan")
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    if first_frame is None or not alive:
        sys.exit(f"startup_bench: {program} did not {'paint' if first_frame is None else 'stay up'}")
    return first_frame, rss, cpu


DEMO_EMAIL = "demo@quorlai.local"


def start_service(server, port, base, password):
    env = dict(os.environ, QUORLAI_DEMO_PASSWORD=password)
    log = open(os.path.join(base, "devserver.log"), "w+")
    service = subprocess.Popen([server, "--port", str(port), "--demo-email", DEMO_EMAIL], env=env,
                               stdout=log, stderr=subprocess.STDOUT)
    for _ in range(100):
        log.seek(0)
        if "listening on" in log.read():
            return service
        if service.poll() is not None:
            break
        time.sleep(0.1)
    log.seek(0)
    sys.exit(f"startup_bench: the stand-in service did not start on port {port}:\n{log.read()}")


def compare(label, args, base):
    results = {"minimal": [], "app": []}
    for run in range(args.runs):
        # Alternate which side goes first, so a busy moment on the machine falls on both.
        order = [("minimal", args.minimal), ("app", args.app)]
        for name, program in order if run % 2 == 0 else reversed(order):
            results[name].append(measure(program, args.settle, base))
            frame, rss, cpu = results[name][-1]
            print(f"{label} run {run + 1} {name:8} first frame {frame:6.3f} s  resident {rss:6.1f} MB  "
                  f"processor {cpu:5.2f} s", flush=True)
    return results


def report(label, results, args):
    print(f"\n{label}, {args.runs} runs, measured {args.settle:g} s after the spawn")
    # The best run shows what the start costs; the median, what a busy machine adds to it.
    print(f"{'':16}{'app':>10}{'minimal':>10}{'ratio':>8}{'best app':>10}{'minimal':>10}{'ratio':>8}")
    for index, (name, unit) in enumerate((("first frame", "s"), ("resident", "MB"), ("processor", "s"))):
        line = f"{name + ' (' + unit + ')':16}"
        for pick in (statistics.median, min):
            app = pick(r[index] for r in results["app"])
            minimal = pick(r[index] for r in results["minimal"])
            # A processor time below the clock's tick reads as zero.
            ratio = f"{app / minimal:8.2f}" if minimal > 0 else f"{'-':>8}"
            line += f"{app:10.3f}{minimal:10.3f}{ratio}"
        print(line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--sign-in", help="the helper that keeps the demo account's session in the keyring")
    parser.add_argument("--cache", required=True, help="the build's CMakeCache.txt, for the service's port")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=8.0)
    args = parser.parse_args()
    port = next(line.split("=", 1)[1].strip() for line in open(args.cache)
                if line.startswith("QUORLAI_LOCAL_API_PORT:"))
    base = tempfile.mkdtemp(prefix="quorlai-startup.")
    password = secrets.token_urlsafe(12)
    service = start_service(args.server, port, base, password)
    cases = []
    try:
        cases.append(("sign-in screen", compare("sign-in", args, base)))
        if args.sign_in:
            home = tempfile.mkdtemp(dir=base)
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home, XDG_CACHE_HOME=home,
                       QUORLAI_DEMO_PASSWORD=password)
            subprocess.run([args.sign_in, DEMO_EMAIL], env=env, check=True)
            cases.append(("empty dashboard, signed in", compare("dashboard", args, base)))
    finally:
        service.terminate()
        service.wait()
    for label, results in cases:
        report(label, results, args)


if __name__ == "__main__":
    main()
