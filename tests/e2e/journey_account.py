"""An account's life with the pointer: sign up, verify, sign in, reset the password, start again signed in."""

NAME = "Grace Hopper"
EMAIL = "grace@example.com"
PASSWORD = "C0bol!rules"
NEW_PASSWORD = "Fl0wmatic!57"


def run(h):
    server = h.start_server("--test-hooks")
    app = h.start_app()
    app.find(role="push button", name="Login")
    h.check_names(app, screen="sign-in")

    # Sign up; the stand-in "mails" the code to its log.
    app.find(role="push button", name="Sign Up").click()
    app.find(role="label", name="Create Account")
    h.check_names(app, screen="sign-up")
    app.find(role="text", name="Full Name").type(NAME)
    app.find(role="text", name="Email Address").type(EMAIL)
    app.find(role="password text", name="Password").type(PASSWORD)
    app.find(role="password text", name="Confirm Password").type(PASSWORD)
    app.find(role="push button", name="Sign Up").click()
    app.find(role="label", name="Verify Your Email")
    h.check_names(app, screen="email code")
