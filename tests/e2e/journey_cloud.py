"""Cloud tasks: GitHub connected through the browser, a new task followed live, its approval, a follow-up and
its diff, and a run of 3,000 events opened from the list."""

import os
import tempfile

from more_helpers import find_outside_long_lists, show_sidebar, start_signed_in, window_gone, window_named

INSTALLATION = {"id": "inst-1", "installationId": "9001", "accountLogin": "demo", "accountType": "User"}


def fake_browser():
    """A browser for xdg-open that notes the addresses it is given."""
    folder = tempfile.mkdtemp()
    log = os.path.join(folder, "opened")
    browser = os.path.join(folder, "browser")
    with open(browser, "w") as script:
        script.write(f'#!/bin/sh\necho "$1" >> "{log}"\n')
    os.chmod(browser, 0o755)
    return browser, log


def opened(log):
    try:
        with open(log) as addresses:
            return addresses.read()
    except FileNotFoundError:
        return ""


def new_task(h, app, prompt):
    new = app.find(role="push button", name="New cloud task")
    h.wait(lambda: new.enabled, "New task to be offered")
    new.click()
    sheet = window_named(app, "New cloud task")
    h.check_names(app, within=sheet, screen="new cloud task")
    repository = app.find(role="combo box", name_re=r"^(Choose a repository|demo/)", within=sheet)
    if repository.name != "demo/repo":
        # Picked in its pop-up list by typing, as a keyboard user does.
        repository.click_with_pointer()
        h.type_keys("demo/r")
        h.key("Return")
        h.wait(lambda: repository.name == "demo/repo", f"demo/repo to be chosen (the picker reads {repository.name!r})")
    app.find(role="text", name="Task prompt", within=sheet).type(prompt)
    app.find(role="push button", name="Start cloud task", within=sheet).click()
    window_gone(app, "New cloud task")


def run(h):
    browser, log = fake_browser()
    server, app = start_signed_in(h, app_env={"BROWSER": browser})
    server.hook("POST", "/__test/cloud/github", {"installations": []})
    server.hook("POST", "/__test/cloud/script", {"mode": "interactive"})
    show_sidebar(app)
    app.find(role="check box", name="Code").click()
    app.find(role="check box", name="Cloud tasks").click()

    # Connect GitHub: the install page opens in the browser; installing the app there is the stand-in's part.
    app.find(role="push button", name="Connect GitHub").click()
    h.wait(lambda: "/installations/new" in opened(log), "the GitHub install page to open in the browser")
    server.hook("POST", "/__test/cloud/github", {"installations": [INSTALLATION]})
    app.find(role="push button", name="Refresh cloud tasks").click()
    h.check_names(app, screen="cloud tasks")

    # A task followed live: its approval, then a follow-up, then its diff.
    new_task(h, app, "Run the tests")
    card = app.find(name="Approval needed: Run the test suite", timeout=30)
    h.check_names(app, screen="cloud run")
    app.find(role="push button", name="Allow", within=card).click()
    app.find(name_re=r"^The tests pass\.", timeout=30)
    app.find(role="text", name="Follow-up message").type("Also update the docs.")
    app.find(role="push button", name="Send follow-up").click()
    app.find(name_re=r"^Updated the docs as asked\.", timeout=30)
    app.find(role="push button", name="View diff", timeout=30).click()
    app.find(name_re=r"^Changes in ", timeout=30)
    h.check_names(app, screen="cloud diff")

    # A long run, opened from the list, shows its last event.
    server.hook("POST", "/__test/cloud/script", {"mode": "script", "extraEvents": 3000})
    app.find(role="push button", name="Back").click()
    app.find(role="push button", name="Back").click()
    new_task(h, app, "Do three thousand things")
    # The new run opens at once; back to the list to open it from there.
    find_outside_long_lists(h, app, "push button", "Back").click()
    rows = h.wait(lambda: app.find_all(role="push button", name_re=r"^Cloud task demo/repo"), "the task list")
    if len(rows) != 2:
        h.fail(f"the list should show both tasks, it shows {rows}")
    rows[0].click()
    # The timeline has a widget per event, and Qt answers for each child of a widget in time that grows
    # with their number: reading 3,000 rows takes minutes. The journey reads around them.
    find_outside_long_lists(h, app, None, "Status: Succeeded", timeout=60)
    find_outside_long_lists(h, app, "label", "Step 3000 of 3000.")
    find_outside_long_lists(h, app, "push button", "Back").click()
    app.find(role="push button", name="New cloud task")
