"""What the settings say of the desktop's shortcut beside "Open instantly": the keys the
GlobalShortcuts portal (a stand-in on a private session bus) bound, translated, or that this
desktop offers none; nothing while the copy is not kept ready."""
import json

import pytest

from harness.portal import SessionBus
from harness.shortcuts_portal import ShortcutsPortal
from harness.state import write_state
from test_translation import install_catalogue

NOTE = "document.getElementById('shortcutNote').textContent || null"


@pytest.fixture
def bus():
    b = SessionBus()
    yield b
    b.stop()


def kept_ready(tmp_path, on=True, lang=None):
    if lang:
        install_catalogue(str(tmp_path), lang)
    write_state(str(tmp_path / "lstr.strg"), {"chatHistory": [], "settings": {"apiKey": "k", "keepReady": on}})


def note_becomes(page, want):
    return page.wait_for(f"{NOTE} === {json.dumps(want)}")


@pytest.mark.parametrize("lang, trigger, want", [
    ("C", "Ctrl+Alt+M", "Show or hide with Ctrl+Alt+M"),
    ("de_DE.UTF-8", "Strg+Alt+M", "Zeigen oder verbergen mit Strg+Alt+M"),
    ("C", "", "No key shows or hides it yet: choose one in the desktop's keyboard settings"),
])
def test_the_keys_the_desktop_bound_are_shown(start_page, bus, tmp_path, lang, trigger, want):
    kept_ready(tmp_path, lang=lang[:2] if lang != "C" else None)
    with ShortcutsPortal(bus, trigger=trigger) as portal:
        page = start_page("default", "settings=1", lang=lang, env=bus.env())
        portal.wait_for_call("BindShortcuts")
        assert note_becomes(page, want)


def test_without_a_portal_the_settings_say_so_and_nothing_before_the_setting(start_page, bus, tmp_path):
    kept_ready(tmp_path, on=False)
    page = start_page("default", "settings=1", env=bus.env())
    page.fence()
    assert page.js(NOTE) is None
    # Turned on in the view: the desktop is asked, and has no portal.
    page.run("document.getElementById('keepReady').click(); return true;")
    assert note_becomes(page, "This desktop offers no shortcut for it: bind murmel-popup to a key")


def test_turned_off_the_shortcut_is_given_back_and_the_note_goes(start_page, bus, tmp_path):
    kept_ready(tmp_path)
    with ShortcutsPortal(bus) as portal:
        page = start_page("default", "settings=1", env=bus.env())
        assert note_becomes(page, "Show or hide with Ctrl+Alt+M")
        session = portal.wait_for_call("CreateSession")[0]["session_handle_token"]
        page.run("document.getElementById('keepReady').click(); return true;")
        assert note_becomes(page, None)
        assert portal.wait_for_call("Session.Close")[0].endswith("/" + session)
