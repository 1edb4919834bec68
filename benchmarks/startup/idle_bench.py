#!/usr/bin/env python3
"""Counts how often the app and its peers wake while nothing changes on screen, as whole processes started
the same way and in alternation: once the start has settled, the voluntary and involuntary context switches
of every thread (/proc/PID/task/*/status) over a window of --idle seconds, for the whole process and for
its GUI thread, per minute. The app sits on the signed-in dashboard and then in an open chat of a few
messages (started with the chat's link); its peers are the minimal window and a plain chat window (the same
program with --chat).

Runs inside a private session bus and keyring (tests/support/with-keyring.sh) so the app meets a Secret
Service as on a desktop; each start gets a fresh HOME. Start-up times and memory are startup_bench's.
"""
import argparse
import contextlib
import json
import os
import pathlib
import secrets
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from startup_bench import DEMO_EMAIL, start_service


def spawn(command, base):
    """Starts `command` with a fresh HOME, waits for its first frame and gives the process and that moment."""
    home = pathlib.Path(tempfile.mkdtemp(dir=base))
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_CACHE_HOME", "cache")):
        (home / sub).mkdir()
        env[name] = str(home / sub)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    env["QUORLAI_REPORT_FIRST_FRAME"] = "1"
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    first_frame = None
    for line in process.stdout:
        if line.startswith("first-frame "):
            first_frame = float(line.split()[1]) - start
            break
    return process, start, first_frame


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def thread_switches(pid):
    """{tid: (name, context switches so far)} of every thread of `pid`."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                fields = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
        except FileNotFoundError:
            continue  # the thread ended while the folder was read
        threads[int(tid)] = (fields["Name"], int(fields["voluntary_ctxt_switches"]) +
                             int(fields["nonvoluntary_ctxt_switches"]))
    return threads


def idle_wakeups(command, args, base, window=None):
    """Wakeups per minute of the GUI thread and of the whole process once the start has settled, and the
    threads that woke, busiest first. `window` makes what is entered around the counted window."""
    process, start, first_frame = spawn(command, base)
    try:
        if first_frame is None:
            sys.exit(f"idle_bench: {command[0]} did not paint")
        time.sleep(max(0.0, start + args.idle_settle - time.monotonic()))
        with window() if window else contextlib.nullcontext():
            before = thread_switches(process.pid)
            began = time.monotonic()
            time.sleep(args.idle)
            after = thread_switches(process.pid)
            elapsed = time.monotonic() - began
        if process.poll() is not None:
            sys.exit(f"idle_bench: {command[0]} did not stay up")
    finally:
        stop(process)
    per_minute = 60.0 / elapsed
    # A thread that started within the window counts from zero; one that ended in it is lost to both sides.
    woke = {tid: (name, (count - before.get(tid, (name, 0))[1]) * per_minute) for tid, (name, count) in after.items()}
    gui = woke.get(process.pid, ("", 0.0))[1]
    total = sum(rate for _, rate in woke.values())
    busiest = sorted(((rate, name) for tid, (name, rate) in woke.items() if rate > 0), reverse=True)
    return gui, total, busiest


def compare_idle(label, app_command, minimal_command, args, base, window):
    results = {"minimal": [], "app": []}
    for run in range(args.idle_runs):
        order = [("minimal", minimal_command, None), ("app", app_command, window)]
        for name, command, watch in order if run % 2 == 0 else reversed(order):
            gui, total, busiest = idle_wakeups(command, args, base, watch)
            results[name].append((gui, total))
            threads = ", ".join(f"{thread} {rate:.1f}" for rate, thread in busiest[:6])
            print(f"{label} idle run {run + 1} {name:8} wakeups/min GUI thread {gui:6.1f}  process {total:6.1f}"
                  f"  ({threads or 'none'})", flush=True)
    return results


def report_idle(label, results, args):
    print(f"\n{label}: wakeups per minute while idle, {args.idle_runs} runs of {args.idle:g} s, "
          f"{args.idle_settle:g} s after the spawn")
    print(f"{'':16}{'app':>10}{'peer':>10}{'ratio':>8}")
    for index, name in enumerate(("GUI thread", "process")):
        app = statistics.median(r[index] for r in results["app"])
        peer = statistics.median(r[index] for r in results["minimal"])
        # A peer that never wakes has no ratio; the app's own figure says it all then.
        ratio = f"{app / peer:8.2f}" if peer > 0 else f"{'-':>8}"
        print(f"{name:16}{app:10.1f}{peer:10.1f}{ratio}")


def hook(port, method, path):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=b"" if method == "POST" else None,
                                     method=method)
    with urllib.request.urlopen(request, timeout=10) as answer:
        text = answer.read().decode()
    return json.loads(text) if text else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--sign-in", required=True,
                        help="the helper that keeps the demo account's session in the keyring")
    parser.add_argument("--cache", required=True, help="the build's CMakeCache.txt, for the service's port")
    parser.add_argument("--idle", type=float, default=60.0, help="seconds over which wakeups are counted")
    parser.add_argument("--idle-settle", type=float, default=12.0, help="seconds after the spawn before counting")
    parser.add_argument("--idle-runs", type=int, default=1)
    args = parser.parse_args()
    port = next(line.split("=", 1)[1].strip() for line in open(args.cache)
                if line.startswith("QUORLAI_LOCAL_API_PORT:"))
    base = tempfile.mkdtemp(prefix="quorlai-startup.")
    password = secrets.token_urlsafe(12)
    service = start_service(args.server, port, base, password)
    idle_cases = []
    try:
        home = tempfile.mkdtemp(dir=base)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home, XDG_CACHE_HOME=home,
                   QUORLAI_DEMO_PASSWORD=password)
        signed_in = subprocess.run([args.sign_in, DEMO_EMAIL, "--chat", "3"], env=env, check=True,
                                   stdout=subprocess.PIPE, text=True).stdout
        chat = next(line.split()[1] for line in signed_in.splitlines() if line.startswith("chat "))

        @contextlib.contextmanager
        def watch_requests(label, expected=None):
            """Checks that the start asked for `expected`, then names what the app asks while idle."""
            asked = [f"{r['method']} {r['path']}" for r in hook(port, "GET", "/__test/requests")]
            if expected and expected not in asked:
                sys.exit(f"idle_bench: the app did not ask for {expected} ({label})")
            hook(port, "POST", "/__test/requests/clear")
            yield
            asked = [f"{r['method']} {r['path']}" for r in hook(port, "GET", "/__test/requests")]
            print(f"{label} idle: requests in the window: {', '.join(asked) or 'none'}")

        hook(port, "POST", "/__test/requests/clear")
        idle_cases.append(("signed-in dashboard", compare_idle(
            "dashboard", [args.app], [args.minimal], args, base, lambda: watch_requests("dashboard"))))
        hook(port, "POST", "/__test/requests/clear")
        idle_cases.append(("open chat, 3 questions and answers", compare_idle(
            "chat", [args.app, f"quorlai://chat/{chat}"], [args.minimal, "--chat"], args, base,
            lambda: watch_requests("chat", f"GET /api/chat/conversations/{chat}"))))
    finally:
        service.terminate()
        service.wait()
    for label, results in idle_cases:
        report_idle(label, results, args)


if __name__ == "__main__":
    main()
