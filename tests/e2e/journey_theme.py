"""Themes: with a chat, a coding project, a cloud run and the settings open, light, dark, system and light again;
the program keeps running and its surfaces take the new colours."""

from journey_agent import git_project
from journey_cloud import new_task
from more_helpers import (choose_file, is_dark, is_light, pixel, show_sidebar, start_signed_in, window_gone,
                          window_named)

# (card, what its colours must be); the desktop here has no colour-scheme setting, so System may be either.
THEMES = (("QuorlAI Light", is_light), ("QuorlAI Dark", is_dark), ("System", None), ("QuorlAI Light", is_light))


def run(h):
    server, app = start_signed_in(h)
    server.hook("POST", "/__test/cloud/script", {"mode": "script"})
    show_sidebar(app)

    # Something on every surface: a rich chat reply, a project, a finished cloud run.
    app.find(role="text", name="Message input").type("Show me markdown")
    app.find(role="push button", name="Send message").click()
    app.find(role="table cell", name="thorough", timeout=30)
    app.find(role="check box", name="Code").click()
    app.find(role="push button", name="Choose Folders…").click()
    choose_file(app, "Choose the project folders the assistant should work in.", git_project(), "Open Project")
    app.find(role="text", name="Instruction for the agent")
    # With the pointer: under this window manager the keyboard stays with no window once the folder
    # dialog has closed.
    app.find(role="check box", name="Cloud tasks").click_with_pointer()
    new_task(h, app, "Tidy up")
    app.find(name_re=r"^Finished: ", timeout=30)

    for theme, looks in THEMES:
        h.key("ctrl+comma")
        settings = window_named(app, "Settings")
        app.find(role="check box", name="Appearance", within=settings).click()
        app.find(role="check box", name=theme, within=settings).click()
        h.wait(lambda: any(card.checked for card in app.find_all(role="check box", name=theme, within=settings)),
               f"the {theme} card to be chosen")
        if looks:
            h.wait(lambda: looks(pixel(settings, 8, 40)), f"the settings to take the {theme} colours")
        app.find(role="push button", name="Close", within=settings).click()
        window_gone(app, "Settings")
        # Every surface shows again under the new theme.
        sidebar = app.find(role="push button", name="Account menu")
        if looks:
            h.wait(lambda: looks(pixel(sidebar, -4, -30)), f"the sidebar to take the {theme} colours")
        app.find(name_re=r"^Finished: ")
        app.find(role="check box", name_re=r"^Project ").click_with_pointer()
        app.find(role="text", name="Instruction for the agent")
        app.find(role="check box", name="Chat").click()
        app.find(role="table cell", name="thorough")
        h.check_names(app, screen=f"chat in {theme}")
        app.find(role="check box", name="Code").click()
        app.find(role="check box", name="Cloud tasks").click_with_pointer()
        # The cloud workspace comes back on the run it showed.
        app.find(name_re=r"^Finished: ")
