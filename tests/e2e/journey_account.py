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
    enter_code(h, app, server.code_for(EMAIL, "verification"))
    app.find(role="push button", name="Verify").click()
    app.find(role="label", name="Welcome Back")

    # Sign in: the dashboard greets the new account and shows its credits.
    sign_in(h, app, PASSWORD)
    expect_dashboard(h, app)
    h.check_names(app, screen="dashboard")
    sign_out(h, app)

    # Forgot password: the reset code from the log, a new password, and sign in with it.
    app.find(role="push button", name="Forgot Password?").click()
    app.find(role="push button", name="Send Reset Code")
    h.check_names(app, screen="forgot password")
    app.find(role="text", name="Email Address").type(EMAIL)
    app.find(role="push button", name="Send Reset Code").click()
    app.find(role="label", name="Enter Verification Code")
    h.check_names(app, screen="reset code")
    enter_code(h, app, server.code_for(EMAIL, "password reset"))
    app.find(role="push button", name="Verify Code").click()
    app.find(role="label", name="Create New Password")
    h.check_names(app, screen="new password")
    app.find(role="password text", name="Enter your new password").type(NEW_PASSWORD)
    app.find(role="password text", name="Confirm your new password").type(NEW_PASSWORD)
    app.find(role="label", name="Passwords match")
    app.find(role="push button", name="Update Password").click()
    app.find(role="label", name="Password Updated!")
    app.find(role="label", name="Welcome Back")
    sign_in(h, app, PASSWORD)
    app.find(role="label", name="Invalid email or password")
    sign_in(h, app, NEW_PASSWORD)
    expect_dashboard(h, app)

    # Behind the program's back the address needs verifying again; the next start, signed in from the
    # keyring, shows the banner, and its sheet verifies with a fresh code.
    server.hook("POST", "/__test/account", {"email": EMAIL, "verified": False})
    # The window is where and as large as the user left it.
    app.place(60, 40, 1100, 780)
    left = app.geometry()
    app.quit()
    app = h.start_app(place=False)
    h.wait(lambda: app.geometry() == left, f"the window to come back at {left}")
    expect_dashboard(h, app)
    app.find(role="push button", name="Verify Now").click()
    sheet = app.find(role="dialog", name="Verify Your Email")
    h.check_names(app, screen="verify e-mail sheet")
    codes = len(server.codes_for(EMAIL, "verification"))
    # The sheet sends no code by itself, and its resend link unlocks 30 seconds after it opens.
    app.find(role="push button", name="Resend", within=sheet, timeout=45).click()
    enter_code(h, app, server.code_for(EMAIL, "verification", after=codes))
    app.find(role="push button", name="Verify", within=sheet).click()
    app.gone(role="dialog", name="Verify Your Email")
    app.gone(role="push button", name="Verify Now")

    sign_out(h, app)


def expect_dashboard(h, app):
    """The dashboard with the account's name and credits in the sidebar."""
    app.find(role="text", name="Message input")
    if not app.exists(role="push button", name="Account menu"):
        app.find(role="push button", name="Toggle Sidebar").click()
    account = app.find(role="push button", name="Account menu")
    app.find(role="label", name=NAME, within=account)
    app.find(role="label", name="100 / 100 credits")


def sign_out(h, app):
    """From the account popover under the sidebar's account button."""
    app.find(role="push button", name="Account menu").click()
    app.find(role="label", name=EMAIL)
    popover = app.find(role="push button", name="Sign out").window()
    h.check_names(app, within=popover, screen="account popover")
    app.find(role="push button", name="Sign out", within=popover).click()
    app.find(role="label", name="Welcome Back")


def enter_code(h, app, code):
    """Types the code from the first digit field on; the fields move on by themselves."""
    app.find(role="text", name="Digit 1").focus()
    h.type_keys(code)
    h.wait(
        lambda: "".join(app.find(role="text", name=f"Digit {i}").text for i in range(1, 7)) == code,
        f"the digit fields to read {code}",
    )


def sign_in(h, app, password):
    app.find(role="text", name="Email Address").type(EMAIL)
    app.find(role="password text", name="Password").type(password)
    app.find(role="push button", name="Login").click()
