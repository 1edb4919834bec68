"""The app lock on the device owner's password (PAM through pam_wrapper): nothing opens behind it."""

EMAIL = "lock@example.com"
PASSWORD = "L0ck!tight"
DEVICE_PASSWORD = "correct horse"


def run(h):
    h.start_server("--demo-email", EMAIL, env={"QUORLAI_DEMO_PASSWORD": PASSWORD})
    pam = h.pam_env(DEVICE_PASSWORD)
    app = h.start_app(env=pam)
    app.find(role="text", name="Email Address").type(EMAIL)
    app.find(role="password text", name="Password").type(PASSWORD)
    app.find(role="push button", name="Login").click()
    app.find(role="text", name="Message input")

    # Switch the lock on in the settings; the next start is locked.
    h.key("ctrl+comma")
    settings = app.find(role="dialog", name="Settings")
    app.find(role="check box", name="Require unlock to open", within=settings).click()
    h.wait(
        lambda: app.find(role="check box", name="Require unlock to open", within=settings).checked,
        "the lock to be switched on",
    )
    h.key("Escape")
    app.gone(role="dialog", name="Settings")
    app.quit()

    # Started again, the program is locked; the workspace is out of sight, for a screen reader too.
    app = h.start_app(env=pam)
    expect_locked(h, app)
    h.check_names(app, screen="lock")

    # Nothing gets past it: the settings shortcut, the application menu, a settings link, a device link.
    h.key("ctrl+comma")
    app.find(role="menu item", name="QuorlAI").click()
    app.find(role="menu item", name="Quit QuorlAI")
    for item in ("About QuorlAI", "Check for Updates...", "New Chat", "Settings..."):
        assert not app.find(role="menu item", name=item).enabled, f"{item} can be chosen while locked"
    h.key("Escape")
    app.gone(role="menu item", name="Quit QuorlAI")
    h.open_link(app, "quorlai://settings/general")
    h.open_link(app, "quorlai://device?code=ABCD-EFGH")

    # A wrong password is refused; the answer also proves everything tried before was handled.
    app.find(role="password text", name="Password").type("not it")
    app.find(role="push button", name="Unlock").click()
    app.find(role="label", name="That password is not correct. Try again.")
    expect_locked(h, app)
    opened = [w for w in app.windows() if w.role != "frame" or w.name != "QuorlAI"]
    assert not opened, f"opened behind the lock: {opened}"

    app.find(role="password text", name="Password").type(DEVICE_PASSWORD)
    app.find(role="push button", name="Unlock").click()
    app.gone(role="label", name="QuorlAI is locked")
    app.find(role="text", name="Message input")
    # The device link waited for the unlock and opens now; the settings link is none of the program's.
    settings = app.find(role="dialog", name="Settings")
    h.wait(lambda: app.find(role="text", name="Device code", within=settings).text == "ABCD-EFGH", "the device code")
    h.key("Escape")
    app.gone(role="dialog", name="Settings")
    app.quit()

    # Locked again at the next start; "Sign out instead" goes to the sign-in screen without the workspace
    # showing even for a moment.
    app = h.start_app(env=pam)
    expect_locked(h, app)
    shown = h.record_shown()
    app.find(role="push button", name="Sign out instead").click()
    app.find(role="label", name="Welcome Back")
    h.stop_recording(shown)
    assert ("label", "Welcome Back") in shown, "the recording of what showed missed the sign-in screen"
    workspace = [seen for seen in shown if seen in (("text", "Message input"), ("push button", "Toggle Sidebar"))]
    assert not workspace, f"signing out from the lock showed the workspace: {workspace}"
    assert not app.exists(role="label", name="QuorlAI is locked")


def expect_locked(h, app):
    app.find(role="label", name="QuorlAI is locked")
    app.find(role="password text", name="Password")
    for role, name in (("text", "Message input"), ("push button", "Toggle Sidebar")):
        assert not app.exists(role=role, name=name), f"the workspace's {role} {name!r} shows under the lock"
