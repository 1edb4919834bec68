#!/usr/bin/env python3
"""A tarball install of the real program updates itself in place.

Run under tests/support/with-keyring.sh and xvfb-run (CTest does). Packs this build and a build that says it
is the next version with scripts/package, unpacks the current one into a scratch folder, and starts it
against the stand-in service offering the next one. The update prompt is answered with Return, as a user
at the keyboard would. Packages signed by another key, damaged, or holding another version are refused
and leave the current copy running; the right one replaces the folder and the new version starts from it.
"""
import argparse
import base64
import concurrent.futures
import io
import json
import os
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.request

TIMEOUT = 120  # seconds for each thing awaited: the checked build starts slowly on a busy machine


class Failed(Exception):
    pass


def wait_for(what, condition, timeout=TIMEOUT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise Failed(f"timed out waiting for {what}")


class Service:
    def __init__(self, program, port, log):
        self.base = f"http://127.0.0.1:{port}"
        self.log = log
        self.process = subprocess.Popen([program, "--port", str(port), "--test-hooks"],
                                        stdout=open(log, "w"), stderr=subprocess.STDOUT)
        wait_for("the stand-in service", lambda: "listening on" in open(log).read() or self.process.poll() is not None)
        if self.process.poll() is not None:
            raise Failed("the stand-in service did not start:\n" + open(log).read())

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.loads(reply.read() or b"null")

    def offer(self, version, package, signature):
        for name, data in (("QuorlAI.tar.gz", package), ("QuorlAI.tar.gz.sig", signature)):
            self.call("POST", "/__test/update/file", {"name": name, "base64": base64.b64encode(data).decode()})
        self.call("POST", "/__test/update/offer", {
            "latestVersion": version, "downloadURL": self.base + "/downloads/QuorlAI.tar.gz",
            "releaseNotes": None, "isRequired": False})
        self.call("POST", "/__test/requests/clear", {})

    def checked_versions(self):
        return [r["query"] for r in self.call("GET", "/__test/requests") if r["path"] == "/api/v1/app/update-check"]

    def stop(self):
        self.process.terminate()
        self.process.wait(30)


def windows_named(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                           capture_output=True, text=True)
    return found.stdout.split()


def press_return_in(name):
    window = wait_for(f'the "{name}" window', lambda: windows_named(name))[0]
    # No window manager runs: give the dialog the keyboard, then type as a user would (XTEST).
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)


def read_manifest(folder):
    with open(os.path.join(folder, "app.json")) as f:
        return json.load(f)


def running_from(program):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == program:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def start_app(folder, log):
    env = dict(os.environ)
    # The checked build reports memory faults; leaks at quit are the test suite's business elsewhere.
    env["ASAN_OPTIONS"] = "detect_leaks=0:halt_on_error=1"
    return subprocess.Popen([os.path.join(folder, "quorlai")], env=env, stdout=open(log, "a"),
                            stderr=subprocess.STDOUT, cwd=folder)


def stop_app(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(60)
    except subprocess.TimeoutExpired:
        process.kill()
        raise Failed("the program did not quit on SIGTERM")


def check_log(log):
    text = open(log, errors="replace").read()
    for fault in ("AddressSanitizer", "runtime error:", "Segmentation fault"):
        if fault in text:
            raise Failed(f"the program reported a fault ({fault}):\n{text[-6000:]}")


def main():
    parser = argparse.ArgumentParser()
    for option in ("source", "build", "key", "next-program", "next-version", "devserver", "port"):
        parser.add_argument("--" + option, required=True)
    a = parser.parse_args()
    work = tempfile.mkdtemp()
    package_script = os.path.join(a.source, "scripts", "package")

    def package(name, *extra):
        out = os.path.join(work, name)
        subprocess.run(["bash", package_script, "--build", a.build, "--out", out, "--no-deb", *extra],
                       check=True, stdout=subprocess.DEVNULL)
        tarball = [f for f in os.listdir(out) if f.endswith(".tar.gz")][0]
        with open(os.path.join(out, tarball), "rb") as p, open(os.path.join(out, tarball + ".sig"), "rb") as s:
            return p.read(), s.read()

    with concurrent.futures.ThreadPoolExecutor() as pool:
        made = [pool.submit(package, "current", "--key", a.key),
                pool.submit(package, "next", "--key", a.key, "--program", a.next_program, "--version", a.next_version),
                pool.submit(package, "other", "--test-key", "--program", a.next_program, "--version", a.next_version),
                # The current program, signed well, but calling itself a version other than the one offered.
                pool.submit(package, "older", "--key", a.key, "--version", "0.9.0")]
        (current, _), (following, following_sig), (other_key, other_sig), (wrong_version, wrong_version_sig) = \
            [m.result() for m in made]
    damaged = bytearray(following)
    damaged[len(damaged) // 2] ^= 0xFF

    folder = os.path.join(work, "QuorlAI")
    os.makedirs(folder)
    with tarfile.open(fileobj=io.BytesIO(current)) as archive:
        archive.extractall(folder)
    version = read_manifest(folder)["version"]
    program = os.path.join(folder, "quorlai")
    app_log = os.path.join(work, "app.log")
    service = None
    app = None
    try:
        service = Service(a.devserver, a.port, os.path.join(work, "service.log"))
        refused = [("signed by another key", other_key, other_sig),
                   ("damaged", bytes(damaged), following_sig),
                   ("of another version", wrong_version, wrong_version_sig)]
        for what, data, signature in refused:
            service.offer(a.next_version, data, signature)
            app = start_app(folder, app_log)
            press_return_in("Update Available")
            wait_for(f"the refusal of a package {what}", lambda: windows_named("Update Failed") or app.poll() is not None)
            if app.poll() is not None:
                raise Failed(f"the program ended after a package {what}")
            if read_manifest(folder)["version"] != version:
                raise Failed(f"a package {what} replaced the installed copy")
            stop_app(app)
            app = None
            check_log(app_log)

        service.offer(a.next_version, following, following_sig)
        app = start_app(folder, app_log)
        press_return_in("Update Available")
        wait_for("the program to quit for the update", lambda: app.poll() is not None)
        app = None
        wait_for("the new version in the same folder",
                 lambda: os.path.exists(os.path.join(folder, "app.json")) and
                 read_manifest(folder)["version"] == a.next_version)
        wait_for("the new version to start from the same folder and check for updates",
                 lambda: any(f"version={a.next_version}" in q for q in service.checked_versions()))
        relaunched = wait_for("the relaunched program", lambda: running_from(program))
        for pid in relaunched:
            os.kill(pid, signal.SIGTERM)
        wait_for("the relaunched program to quit", lambda: not running_from(program), 60)
        check_log(app_log)
        print(f"update_in_place: {version} refused three bad packages and updated itself to {a.next_version}")
    except Failed as failure:
        print(f"update_in_place: {failure}", file=sys.stderr)
        for log in (app_log, os.path.join(work, "service.log")):
            if os.path.exists(log):
                print(f"--- {os.path.basename(log)}\n" + open(log, errors="replace").read()[-6000:], file=sys.stderr)
        return 1
    finally:
        if app and app.poll() is None:
            app.kill()
        for pid in running_from(program):
            os.kill(pid, signal.SIGKILL)
        if service:
            service.stop()
        subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
