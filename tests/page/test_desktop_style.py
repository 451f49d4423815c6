"""The desktop's light or dark preference as the page sees it (prefers-color-scheme), from a
stand-in settings portal on a private session bus, from GTK's own settings, and with no bus."""
import pytest

from harness.portal import Portal, SessionBus

DARK = "matchMedia('(prefers-color-scheme: dark)').matches"


@pytest.fixture
def bus():
    b = SessionBus()
    yield b
    b.stop()


def gtk_prefers_dark(tmp_path):
    """An environment whose GTK settings file asks for the dark variant."""
    config = tmp_path / "config"
    (config / "gtk-3.0").mkdir(parents=True)
    (config / "gtk-3.0" / "settings.ini").write_text("[Settings]\ngtk-application-prefer-dark-theme=1\n")
    return {"XDG_CONFIG_HOME": str(config)}


def test_the_portal_is_followed_while_open(start_page, bus):
    with Portal(bus, color_scheme=1) as portal:
        page = start_page(env=bus.env())
        page.wait_for(DARK)
        portal.set_color_scheme(2)
        page.wait_for(f"!{DARK}")
        portal.set_color_scheme(1)
        page.wait_for(DARK)
        assert page.stderr() == ""


def test_the_portal_first_then_gtk(start_page, bus, tmp_path):
    with Portal(bus, color_scheme=2) as portal:
        page = start_page(env={**bus.env(), **gtk_prefers_dark(tmp_path)})
        # The portal's light wins over GTK's dark.
        page.wait_for(f"!{DARK}")
        # No preference at the portal: GTK's choice again.
        portal.set_color_scheme(0)
        page.wait_for(DARK)
        portal.set_color_scheme(2)
        page.wait_for(f"!{DARK}")
        assert page.stderr() == ""


@pytest.mark.parametrize("gtk_env, want_dark", [
    ({}, False),
    ({"GTK_THEME": "Adwaita:dark"}, True),
    ("settings", True),
])
def test_a_bus_without_a_portal_leaves_gtk_in_charge(start_page, bus, tmp_path, gtk_env, want_dark):
    env = gtk_prefers_dark(tmp_path) if gtk_env == "settings" else gtk_env
    page = start_page(env={**bus.env(), **env})
    page.fence()
    assert page.js(DARK) is want_dark
    assert page.stderr() == ""


def test_a_hung_portal_leaves_gtk_in_charge_and_its_changes_still_count(start_page, bus, tmp_path):
    with Portal(bus, color_scheme=2, answer=False) as portal:
        page = start_page(env={**bus.env(), **gtk_prefers_dark(tmp_path)})
        assert page.js(DARK) is True
        portal.set_color_scheme(2)
        page.wait_for(f"!{DARK}")
        assert page.stderr() == ""


def test_no_session_bus_at_all(start_page):
    # The page host's environment has no session bus address and no way to start one.
    page = start_page()
    assert page.js(DARK) is False
    page.fence()
    assert page.stderr() == ""


def test_a_burst_of_changes_is_applied_at_most_once_a_frame_the_last_winning(start_page, bus):
    with Portal(bus, color_scheme=2) as portal:
        page = start_page(env=bus.env())
        page.wait_for(f"!{DARK}")
        page.fence()
        before = len(page.prefer_dark)
        portal.burst(4000)
        # The burst ends dark; the light announced after it is a fence on the same bus.
        page.wait_for(DARK)
        portal.set_color_scheme(2)
        page.wait_for(f"!{DARK}")
        applied = page.prefer_dark[before:]
        # Each applied change costs GTK a theme load: a burst delivered within a few seconds
        # spans no more than a few hundred frames, while every announcement applied is 4,001.
        assert applied[-1] is False
        assert len(applied) < 400, len(applied)
        assert page.stderr() == ""
