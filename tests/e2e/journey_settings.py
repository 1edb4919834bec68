"""Settings and the account: usage, feedback and a feature request from the account menu, every settings tab,
an access token created and copied, a device approved from a link, and the account deleted."""

from more_helpers import (DEMO_EMAIL, DEMO_PASSWORD, choose_from_menu, open_link, press_in_popup, requests_to,
                          show_sidebar, start_signed_in, window_gone, window_named)

TABS = ("General", "Personalization", "Memory", "Appearance", "Notifications", "Billing", "Models", "AI Model",
        "Code", "Data & Privacy", "Access tokens", "Approve a device")
DEVICE_CODE = "JRNY-2345"


def from_account_menu(h, app, entry, title):
    press_in_popup(h, app, app.find(role="push button", name="Account menu"), entry)
    sheet = window_named(app, title)
    h.check_names(app, within=sheet, screen=title)
    return sheet


def run(h):
    server, app = start_signed_in(h)
    show_sidebar(app)

    sheet = from_account_menu(h, app, "Usage", "Usage")
    app.find(role="label", name="remaining of 100 this cycle", within=sheet)
    app.find(role="push button", name="Close", within=sheet).click()
    window_gone(app, "Usage")

    sheet = from_account_menu(h, app, "Feedback", "Share Your Feedback")
    choose_from_menu(h, app.find(role="combo box", name="Select feedback type", within=sheet), 1)
    app.find(role="text", name="Brief summary of your feedback", within=sheet).type("Journeys")
    app.find(role="text", name="Detailed description of your feedback", within=sheet).type("Driven from outside.")
    app.find(role="push button", name="Submit Feedback", within=sheet).click()
    app.find(name="Feedback submitted successfully!", within=sheet)
    sent = requests_to(server, "POST", "/api/feedback")
    if len(sent) != 1 or "Driven from outside." not in sent[0]["body"]:
        h.fail(f"the feedback did not reach the service as typed: {sent}")
    window_gone(app, "Share Your Feedback")

    sheet = from_account_menu(h, app, "Request Feature", "Request a Feature")
    app.find(role="text", name="Feature description", within=sheet).type("A keyboard shortcut for every screen.")
    app.find(role="push button", name="Submit Request", within=sheet).click()
    app.find(name="Feature request submitted successfully!", within=sheet)
    if len(requests_to(server, "POST", "/api/feature-requests")) != 1:
        h.fail("the feature request did not reach the service")
    window_gone(app, "Request a Feature")

    # Every tab of the settings, by the keyboard shortcut and the tab list.
    h.key("ctrl+comma")
    settings = window_named(app, "Settings")
    for tab in TABS:
        app.find(role="check box", name=tab, within=settings).click()
        # The tab list is built anew for each tab.
        h.wait(lambda: any(row.checked for row in app.find_all(role="check box", name=tab, within=settings)),
               f"the {tab} tab to be selected")
        h.check_names(app, within=settings, screen=f"settings: {tab}")

    # A token is shown once, copied, and then listed.
    app.find(role="check box", name="Access tokens", within=settings).click()
    app.find(role="text", name="Name", within=settings).type("Journey CLI")
    app.find(role="push button", name="Create token", within=settings).click()
    secret = app.find(role="text", name="New access token", within=settings, timeout=30)
    if len(secret.text.strip()) < 16:
        h.fail(f"the new token is not shown whole: {secret.text!r}")
    app.find(role="push button", name="Copy token", within=settings).click()
    app.find(role="push button", name="Token copied", within=settings)
    app.find(role="push button", name="I have saved it", within=settings).click()
    app.gone(role="text", name="New access token", within=settings)
    app.find(name_re=r"Journey CLI", within=settings)
    app.find(role="push button", name="Close", within=settings).click()
    window_gone(app, "Settings")

    # A device link from the command line tool opens the approval with its code.
    server.hook("POST", "/__test/device-code", {"userCode": DEVICE_CODE, "clientName": "Journey CLI"})
    open_link(h, f"quorlai://device?code={DEVICE_CODE}")
    settings = window_named(app, "Settings")
    field = app.find(role="text", name="Device code", within=settings)
    h.wait(lambda: field.text == DEVICE_CODE, f"the device code from the link (the field reads {field.text!r})")
    app.find(role="push button", name="Approve", within=settings).click()
    app.find(role="label", name="Device connected", within=settings, timeout=30)

    # Delete the account: its e-mail confirms it, and the program is back at the sign-in.
    app.find(role="check box", name="General", within=settings).click()
    app.find(role="push button", name="Delete account", within=settings).click()
    sheet = window_named(app, "Delete your account?")
    h.check_names(app, within=sheet, screen="delete account")
    confirm = app.find(role="push button", name="Delete account", within=sheet)
    if confirm.enabled:
        h.fail("the account can be deleted before its e-mail is typed")
    app.find(role="text", name="Type your email to confirm", within=sheet).type(DEMO_EMAIL)
    h.wait(lambda: confirm.enabled, "the delete button to wake up once the e-mail is typed")
    confirm.click()
    app.find(role="push button", name="Login", timeout=30)
    app.find(name="Your account was deleted.")
    # The account is gone from the service too. The window manager leaves the window inactive once the
    # sheets are gone, so the user clicks into the field first.
    window = app.window()
    email = app.find(role="text", within=window)
    email.click_with_pointer()
    email.type(DEMO_EMAIL)
    app.find(role="password text", within=window).type(DEMO_PASSWORD)
    app.find(role="push button", name="Login").click()
    app.find(name="Invalid email or password", timeout=30)
