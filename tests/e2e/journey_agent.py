"""The coding agent in a git project: a command and a write allowed, the diff reviewed and reverted, a checkpoint
restored, a second prompt whose tool calls reuse the first one's ids, Stop, a queued instruction, quit and
start again, the session found again, the project closed."""

import json
import os
import re
import subprocess
import tempfile

from more_helpers import choose_file, press_in_popup, show_sidebar, start_signed_in, window_gone, window_named


def call(call_id, name, **arguments):
    return {"type": "tool_calls", "toolCalls": [{"id": call_id, "name": name, "arguments": json.dumps(arguments)}]}


def turn(*events, finish="tool_calls"):
    return [{"type": "start", "model": "scripted", "turnId": "t"}, *events,
            {"type": "usage", "turnCost": 0.01}, {"type": "done", "finishReason": finish}]


def say(text):
    return {"type": "text", "delta": text}


# Both prompts ask for their tools under the same ids, as a model that numbers its calls per turn does.
SCRIPT = [
    turn(say("Checking first."), call("call-1", "run_command", command="echo checked")),
    turn(call("call-2", "write_file", path="notes.txt", content="first draft\n")),
    turn(say("First pass done."), finish="stop"),
    turn(say("Second pass."), call("call-1", "write_file", path="notes.txt", content="second draft\n")),
    turn(call("call-2", "read_file", path="notes.txt")),
    turn(say("Second pass done."), finish="stop"),
    # Stays silent after its start, until the journey presses Stop.
    {"events": turn(say("Thinking for a long time"), finish="stop"), "holdAfter": 2},
]


def git_project():
    root = tempfile.mkdtemp(prefix="journey-project-")

    def git(*args):
        subprocess.run(["git", *args], cwd=root, check=True, capture_output=True)

    git("init", "-q")
    with open(os.path.join(root, "README.md"), "w") as readme:
        readme.write("# A project for the journey\n")
    git("add", ".")
    git("-c", "user.name=Journey", "-c", "user.email=journey@example.com", "commit", "-q", "-m", "Start")
    return root


def read(root, name):
    try:
        with open(os.path.join(root, name)) as file:
            return file.read()
    except FileNotFoundError:
        return None


def allow(h, app, title):
    sheet = window_named(app, title)
    h.check_names(app, within=sheet, screen="approval")
    app.find(role="push button", name="Allow", within=sheet).click()
    window_gone(app, title)


def right_click(h, node):
    x, y = node.center()
    h.xdotool("mousemove", "--sync", str(x), str(y), "click", "3")


def prompt(app, text, button="Run"):
    app.find(role="text", name="Instruction for the agent").type(text)
    app.find(role="push button", name=button).click()


def run(h):
    server, app = start_signed_in(h)
    server.hook("POST", "/__test/agent/script", {"turns": SCRIPT})
    root = git_project()
    project = os.path.basename(root)

    show_sidebar(app)
    app.find(role="check box", name="Code").click()
    app.find(role="push button", name="Choose Folders…").click()
    choose_file(app, "Choose the project folders the assistant should work in.", root, "Open Project")
    app.find(role="check box", name=f"Project {project}")
    # Every change asks first.
    mode = app.find(role="combo box", name="Auto-accept edits")
    mode.click_with_pointer()
    h.key("Up", "Return")
    app.find(role="combo box", name="Ask every time")
    h.check_names(app, screen="agent")

    # The first prompt: a command and a write, each allowed.
    prompt(app, "Check the project and write notes")
    allow(h, app, "Run this command?")
    allow(h, app, "Apply change to notes.txt?")
    app.find(role="label", name="First pass done.", timeout=30)
    h.wait(lambda: read(root, "notes.txt") == "first draft\n", "notes.txt to hold the first draft")
    h.check_names(app, screen="agent transcript")

    # Review the diff and revert the new file.
    app.find(role="push button", name="1 changed").click()
    review = window_named(app, "Review Changes")
    app.find(name_re=r"notes\.txt", within=review)
    h.check_names(app, within=review, screen="diff review")
    app.find(role="push button", name_re=r"^(Revert|Delete) File$", within=review).click()
    h.wait(lambda: read(root, "notes.txt") is None, "the reverted notes.txt to be gone")
    app.find(role="push button", name="Done", within=review).click()
    window_gone(app, "Review Changes")

    # The second prompt's calls reuse the ids "call-1" and "call-2": each card keeps its own call.
    prompt(app, "Write the notes again and read them back")
    allow(h, app, "Apply change to notes.txt?")
    app.find(role="label", name="Second pass done.", timeout=30)
    h.wait(lambda: read(root, "notes.txt") == "second draft\n", "notes.txt to hold the second draft")
    cards = {kind: len(app.find_all(role="push button", name_re=rf"^{kind} ")) for kind in ("Run", "Write", "Read")}
    if cards != {"Run": 1, "Write": 2, "Read": 1}:
        h.fail(f"each call should keep its own card (a command, two writes, a read), found {cards}:\n{app.dump()}")

    # Restore the checkpoint taken before the second prompt: the second draft goes away.
    checkpoints = app.find(role="push button", name="Checkpoints")
    press_in_popup(h, app, checkpoints, re.compile(r"^Restore checkpoint "))
    confirm = window_named(app, "Restore this checkpoint?")
    app.find(role="push button", name="Restore", within=confirm).click()
    h.wait(lambda: read(root, "notes.txt") != "second draft\n", "the checkpoint to take the second draft back")

    # A run that hangs: queue an instruction behind it, then Stop. The queue waits until asked.
    prompt(app, "Think about it")
    app.find(role="push button", name="Stop run")
    prompt(app, "Then list the project", button="Add to queue")
    app.find(name="Queued instruction 1")
    app.find(role="push button", name="Stop run").click()
    app.find(role="label", name="Stopped.")
    app.find(role="push button", name="Run next queued instruction now").click()
    app.find(role="label", name_re=r"^Done\. Here is what came back", timeout=30)
    app.find(role="push button", name="Run", timeout=30)

    # Quit and start again: the project and its session are still there.
    app.quit()
    app = h.start_app()
    app.find(role="push button", name="Toggle Sidebar", timeout=30)
    show_sidebar(app)
    app.find(role="check box", name="Code").click()
    session = app.find(name_re=r"^Session Check the project and write notes")
    session.click()
    app.find(role="label", name="First pass done.")

    # Close the project from its row's menu.
    row = app.find(role="check box", name=f"Project {project}")
    press_in_popup(h, app, row, "Close Project", open_with=lambda: right_click(h, row))
    closing = [w for w in app.windows() if w.role in ("alert", "dialog")]
    if closing:
        app.find(role="push button", name_re=r"^Close", within=closing[0]).click()
    app.gone(role="check box", name=f"Project {project}")
