"""Runs the journeys named on the command line (run-journey.sh gives them their desktop)."""

import importlib
import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Harness, JourneyFailed  # noqa: E402


def journeys_known():
    """A journey is a module journey_NAME.py beside this file with a function run(h); it runs as NAME."""
    here = os.path.dirname(os.path.abspath(__file__))
    return {
        entry[len("journey_") : -3]: entry[:-3]
        for entry in os.listdir(here)
        if entry.startswith("journey_") and entry.endswith(".py")
    }


def run(name):
    known = journeys_known()
    if name not in known:
        print(f"e2e: no journey {name!r} (known: {', '.join(sorted(known))})")
        return False
    h = Harness(name)
    try:
        importlib.import_module(known[name]).run(h)
        for app in h.running_apps():
            app.quit()
        h.check_health()
        print(f"e2e: {name} passed (screens checked: {', '.join(sorted(h.checked)) or 'none'})")
        return True
    except (JourneyFailed, AssertionError, Exception) as error:
        print(f"e2e: {name} FAILED: {error}")
        traceback.print_exc()
        try:
            h.leave_evidence()
        except Exception as evidence_error:
            print(f"e2e: could not leave the evidence: {evidence_error}")
        for app in h.apps:
            print(f"--- the program's log (run {app.number}), last lines:")
            try:
                with open(app.log_path, errors="replace") as log:
                    print("".join(log.readlines()[-60:]))
            except OSError:
                pass
        print(f"e2e: screenshot, trees and logs are in {os.environ.get('QUORLAI_E2E_OUT')}")
        return False
    finally:
        h.stop_all()


def main():
    names = sys.argv[1:]
    if not names:
        print("usage: journeys.py JOURNEY...")
        return 2
    ok = True
    for name in names:
        ok = run(name) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
