"""An account and a chat without the pointer: Tab, Space, Return, Escape and the shortcuts only."""

NAME = "Ada Lovelace"
EMAIL = "ada@example.com"
PASSWORD = "Engine!1843"
NEW_PASSWORD = "Bernoulli!42"


def run(h):
    server = h.start_server()
    app = h.start_app()
    app.find(role="push button", name="Login")

    # Sign up: the form is filled and sent from the keyboard.
    press(h, app.tab_to("push button", "Sign Up"))
    app.find(role="label", name="Create Account")
    fill(h, app, "text", "Full Name", NAME)
    fill(h, app, "text", "Email Address", EMAIL)
    fill(h, app, "password text", "Password", PASSWORD)
    fill(h, app, "password text", "Confirm Password", PASSWORD)
    press(h, app.tab_to("push button", "Sign Up"))

    # The code screen puts the focus in the first box; the boxes move on as digits come.
    app.find(role="label", name="Verify Your Email")
    h.wait(lambda: app.find(role="text", name="Digit 1").focused, "the first digit box to have the focus")
    h.type_keys(server.code_for(EMAIL, "verification"))
    press(h, app.tab_to("push button", "Verify"))
    app.find(role="label", name="Welcome Back")

    # Sign in, the controls visited in reading order.
    fill(h, app, "text", "Email Address", EMAIL)
    fill(h, app, "password text", "Password", PASSWORD)
    app.tab_to("text", "Email Address")
    order = [(n.role, n.name) for n in app.focus_order()]
    expected = [
        ("text", "Email Address"),
        ("password text", "Password"),
        ("push button", "Login"),
        ("push button", "Forgot Password?"),
        ("push button", "Google"),
        ("push button", "Sign Up"),
    ]
    assert order == expected, f"the sign-in screen's Tab order is {order}"
    press(h, app.tab_to("push button", "Login"))

    # A chat: the prompt takes the focus, Return sends, the reply streams in.
    prompt = app.find(role="text", name="Message input")
    h.wait(lambda: prompt.focused, "the message field to have the focus on the dashboard")
    h.type_keys("Hello from the keyboard")
    h.key("Return")
    app.find(role="label", name="Hello from the keyboard")
    app.find(role="label", name_re="^Hello from the QuorlAI stand-in service")
    app.find(role="push button", name="Send message")
    h.check_names(app, screen="chat")

    # Settings opens with its shortcut and closes with Escape; signing out is in it.
    h.key("ctrl+comma")
    app.find(role="dialog", name="Settings")
    h.key("Escape")
    app.gone(role="dialog", name="Settings")
    h.key("ctrl+comma")
    settings = app.find(role="dialog", name="Settings")
    app.find(role="label", name="Require unlock to open", within=settings)
    h.check_names(app, within=settings, screen="settings")
    press(h, app.tab_to("check box", "Data & Privacy"))
    press(h, app.tab_to("push button", "Sign out"))
    app.find(role="label", name="Welcome Back")
    app.gone(role="dialog", name="Settings")

    # Forgot password, each screen from the keyboard.
    press(h, app.tab_to("push button", "Forgot Password?"))
    fill(h, app, "text", "Email Address", EMAIL)
    press(h, app.tab_to("push button", "Send Reset Code"))
    app.find(role="label", name="Enter Verification Code")
    h.wait(lambda: app.find(role="text", name="Digit 1").focused, "the first digit box to have the focus")
    h.type_keys(server.code_for(EMAIL, "password reset"))
    press(h, app.tab_to("push button", "Verify Code"))
    app.find(role="label", name="Create New Password")
    fill(h, app, "password text", "Enter your new password", NEW_PASSWORD)
    fill(h, app, "password text", "Confirm your new password", NEW_PASSWORD)
    press(h, app.tab_to("push button", "Update Password"))
    app.find(role="label", name="Welcome Back")
    fill(h, app, "text", "Email Address", EMAIL)
    fill(h, app, "password text", "Password", NEW_PASSWORD)
    press(h, app.tab_to("push button", "Login"))
    app.find(role="text", name="Message input")

    # The account popover opens from its button, closes with Escape, and signs out from the keyboard. Tab
    # in the message field is a tab character; Shift+Tab leaves it.
    if not app.exists(role="push button", name="Account menu"):
        press(h, app.tab_to("push button", "Toggle Sidebar", back=True))
    press(h, app.tab_to("push button", "Account menu", back=True))
    app.find(role="label", name=EMAIL)
    h.key("Escape")
    app.gone(role="label", name=EMAIL)
    press(h, app.tab_to("push button", "Account menu", back=True))
    press(h, app.tab_to("push button", "Sign out"))
    app.find(role="label", name="Welcome Back")

    # Ctrl+Q quits from a sheet as from the window.
    fill(h, app, "text", "Email Address", EMAIL)
    fill(h, app, "password text", "Password", NEW_PASSWORD)
    press(h, app.tab_to("push button", "Login"))
    app.find(role="text", name="Message input")
    h.key("ctrl+comma")
    app.find(role="dialog", name="Settings")
    h.key("ctrl+q")
    app.expect_exit()


def fill(h, app, role, name, text):
    """Tabs to the field and types over what it holds."""
    app.tab_to(role, name)
    h.key("ctrl+a")
    h.type_keys(text)


def press(h, node):
    """Space on the focused control, as a keyboard user presses a button."""
    assert node.focused, f"{node} does not have the focus"
    h.key("space")
