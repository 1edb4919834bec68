"""Chat: a new chat with a model and an effort, a message with a file, a streamed reply with code, a table
and math, regenerate, share and stop sharing, instructions, search, delete, and a shared link opened signed
in and signed out."""

import os
import re
import tempfile

from more_helpers import (choose_file, choose_from_menu, open_link, press_in_popup, requests_to, show_sidebar,
                          start_signed_in, tiny_png, window_gone, window_named)


def run(h):
    server, app = start_signed_in(h)
    show_sidebar(app)
    app.find(role="push button", name="New chat").click()
    h.check_names(app, screen="chat")

    # The next model and the lowest effort, from their pop-up lists by the keyboard.
    model = app.find(role="combo box", name_re=r".")
    first_model = model.name
    choose_from_menu(h, model, 1)
    h.wait(lambda: model.name != first_model, "the model picker to take the next model")
    choose_from_menu(h, app.find(role="push button", name="Reasoning effort"), 1)

    # Text and a file in one message; the stand-in's reply says what it received.
    picture = tiny_png(os.path.join(tempfile.mkdtemp(), "pixel.png"))
    app.find(role="push button", name="Add file").click()
    choose_file(app, "Attach files", picture, "Open")
    app.find(name_re=r"pixel\.png")
    app.find(role="text", name="Message input").type("Hello with a picture")
    app.find(role="push button", name="Send message").click()
    app.find(name_re=r"You attached 1 file", timeout=30)
    sent = requests_to(server, "POST", "/messages")[-1]
    fields = {part["name"]: part.get("value") for part in sent["form"]}
    if not any(part.get("filename") == "pixel.png" for part in sent["form"]):
        h.fail(f"the message went out without its file: {sent['form']}")
    # The stand-in's model ids are their names in lower case with dashes.
    if fields.get("effort") != "low" or fields.get("model") != model.name.lower().replace(" ", "-"):
        h.fail(f"the message did not carry the chosen model and effort: {fields}")
    app.find(role="label", name_re=re.escape(f"comes from {fields['model']} with low reasoning effort"))

    # A reply that streams in small pieces, in a chat of its own. It is held part way until the stop button has
    # been seen, however slowly the tree is read; then come code, table and math.
    server.hook("POST", "/__test/chat-stream", {"chunkBytes": 24, "delayMs": 15, "holdAfter": 40})
    app.find(role="push button", name="New chat").click()
    app.gone(role="label", name_re=r"You attached")
    app.find(role="text", name="Message input").type("Show me markdown")
    app.find(role="push button", name="Send message").click()
    app.find(role="push button", name="Stop generating", timeout=30)
    server.hook("POST", "/__test/chat-stream/release", {})
    expect_showcase(app, timeout=60)
    app.gone(role="push button", name="Stop generating")
    h.check_names(app, screen="chat reply")

    # Regenerate asks again and the answer comes back whole.
    server.hook("POST", "/__test/chat-stream", {"chunkBytes": 0, "delayMs": 0})
    regenerates = len(requests_to(server, "POST", "/regenerate"))
    app.find_all(role="push button", name="Regenerate")[-1].click()
    h.wait(lambda: len(requests_to(server, "POST", "/regenerate")) > regenerates, "the regenerate request")
    expect_showcase(app, timeout=60)

    # Share: the link works signed in; stopping it goes through its confirmation.
    link = share_link(h, app)
    open_link(h, link)
    shared = window_named(app, "Shared conversation")
    app.find(name="Show me markdown", within=shared)
    h.check_names(app, within=shared, screen="shared conversation")
    close_shared(h, app, shared)
    app.find(role="push button", name="Share chat").click()
    sheet = window_named(app, "Share Chat")
    app.find(role="push button", name="Stop sharing", within=sheet).click()
    alert = window_named(app, "Stop sharing this chat?")
    app.find(role="push button", name="Stop sharing", within=alert).click()
    app.find(name="Link disabled", within=sheet)
    app.find(role="push button", name="Close", within=sheet).click()
    window_gone(app, "Share Chat")

    # Instructions for this chat.
    app.find(role="push button", name_re=r"^Instructions for this chat").click()
    sheet = window_named(app, "Instructions for this chat")
    h.check_names(app, within=sheet, screen="chat instructions")
    app.find(role="text", within=sheet).type("Answer in one sentence.")
    app.find(role="push button", name="Save", within=sheet).click()
    window_gone(app, "Instructions for this chat")
    app.find(role="push button", name="Instructions for this chat, currently set")

    # Search finds this chat by its title and leaves the other out.
    search = app.find(role="text", name="Search chats")
    search.type("markdown")
    app.find(role="list item", name_re=r"markdown")
    app.gone(role="list item", name_re=r"picture")
    search.clear()
    app.find(role="list item", name_re=r"picture")

    # Delete this chat after its confirmation.
    app.find(role="push button", name="Clear chat").click()
    alert = window_named(app, "Delete chat?")
    app.find(role="push button", name="Delete", within=alert).click()
    app.gone(role="list item", name_re=r"markdown")
    app.find(role="list item", name_re=r"picture")

    # A link shared from the other chat opens signed out too, over the sign-in screen.
    # From the history by the keyboard, as a screen-reader user opens it.
    app.find(role="list item", name_re=r"picture").focus()
    h.key("Return")
    app.find(name_re=r"You attached 1 file")
    link = share_link(h, app)
    sign_out(h, app)
    open_link(h, link)
    shared = window_named(app, "Shared conversation")
    app.find(name="Hello with a picture", within=shared)
    close_shared(h, app, shared)
    app.find(role="push button", name="Login")


def expect_showcase(app, timeout=None):
    app.find(role="label", name="Python", timeout=timeout)
    app.find(role="table cell", name="thorough")
    app.find(name_re=re.escape(r"\int_0^1 x^2"))
    app.find(role="label", name="That is all.")


def share_link(h, app):
    app.find(role="push button", name="Share chat").click()
    sheet = window_named(app, "Share Chat")
    field = app.find(role="text", name="Share link", within=sheet, timeout=30)
    link = h.wait(lambda: field.text.strip(), "the share link")
    token = re.search(r"[?&]token=([^&]+)", link)
    if not token:
        h.fail(f"the share link has no token: {link!r}")
    h.check_names(app, within=sheet, screen="share chat")
    app.find(role="push button", name="Close", within=sheet).click()
    window_gone(app, "Share Chat")
    # The desktop hands the program its own kind of link for a shared conversation.
    return "quorlai://share/" + token.group(1)


def close_shared(h, app, shared):
    app.find(role="push button", name_re=r"^(Close|Done)$", within=shared).click()
    h.wait(lambda: not shared.showing or shared not in app.windows(), "the shared conversation to close")


def sign_out(h, app):
    press_in_popup(h, app, app.find(role="push button", name="Account menu"), "Sign out")
    app.find(role="push button", name="Login", timeout=30)
