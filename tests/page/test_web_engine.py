"""What the web engine does on its own behalf: it keeps nothing of the page's traffic on disk,
saves no download, offers only copying, selecting and the field's editing in its menu, and a
link says where it goes."""
import os

from harness.stand_in import PIXEL
from harness.state import write_state

KEY = "key-that-stays-off-disk-7Qz"
COPY, CUT, PASTE, SELECT_ALL = 14, 15, 16, 18  # WebKitContextMenuAction


def scratch_home(root):
    home = root / "home"
    env = {"HOME": str(home), "XDG_CACHE_HOME": str(home / ".cache"), "XDG_DATA_HOME": str(home / ".local" / "share"),
           "XDG_CONFIG_HOME": str(home / ".config"), "XDG_DOWNLOAD_DIR": str(home / "Downloads")}
    for path in (home / ".cache", home / ".local" / "share", home / ".config", home / "Downloads"):
        path.mkdir(parents=True)
    return home, env


def files_below(root):
    for folder, _, names in os.walk(root):
        for name in names:
            yield os.path.join(folder, name)


def holding(root, needle):
    found = []
    for path in files_below(root):
        try:
            with open(path, "rb") as f:
                if needle in f.read():
                    found.append(path)
        except OSError:
            pass
    return found


def test_nothing_of_the_traffic_reaches_the_disk(start_page, service, tmp_path):
    service.cacheable = True
    service.models = [{"name": "models/gemini-2.5-pro", "supportedGenerationMethods": ["generateContent"]}]
    write_state(tmp_path / "lstr.strg", {"chatHistory": [], "settings": {"apiKey": KEY, "model": "gemini-2.5-pro"}})
    home, env = scratch_home(tmp_path)
    page = start_page(env=env)
    page.click("#settings")
    page.wait_answered("/v1beta/models")
    page.click("#closeSettings")
    page.ask("hello")
    page.wait_messages(lambda m: sum(x.startswith("storeText=") for x in m) == 2)
    page.close()

    # The key is in no address: neither the list's nor the answer's.
    [listing] = service.requests_to("/v1beta/models")
    [asking] = service.generate_requests()
    assert [(r.header_key, r.key) for r in (listing, asking)] == [(KEY, None), (KEY, None)]
    # A persistent engine makes its cache and data folders (named after the program) at start,
    # before the page loads, and its cache keeps the list's address within a second or so.
    engine_folders = [p for p in (home / ".cache" / "page_host", home / ".local" / "share" / "page_host") if p.exists()]
    assert engine_folders == []
    assert holding(home, KEY.encode()) == []


def test_a_download_is_refused_and_no_file_appears(start_page, service, tmp_path):
    home, env = scratch_home(tmp_path)
    page = start_page(env=env)
    ended = page.download(service.base + "/dl/report.png?conv=my+secret")
    assert ended["error"] is not None, ended
    assert holding(home, PIXEL) == [] and holding(tmp_path, PIXEL) == []
    assert [p for p in files_below(tmp_path) if "report" in os.path.basename(p)] == []


# The middle of the element's first line of text (selected first, if asked), or of the field.
CENTRE_OF = """
    const element = document.querySelector(%s);
    let box = element.getBoundingClientRect();
    if (%s) {
      document.activeElement.blur();
      const range = document.createRange();
      range.selectNodeContents(element);
      window.getSelection().removeAllRanges();
      window.getSelection().addRange(range);
      box = range.getClientRects()[0];
    }
    return [box.left + box.width / 2, box.top + box.height / 2];
"""


def test_the_menu_offers_copying_and_editing_only_and_a_link_names_its_address(start_page, service):
    page = start_page()
    target = service.base + "/dl?conv=my+secret"
    service.answer = f'See [https://ai.google.dev/docs]({target} "https://ai.google.dev/docs").\n\nPlain text.'
    page.ask("where")
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    link = page.run("const a = document.querySelector('.aiStory a'); return {href: a.href, title: a.title, text: a.textContent};")
    assert link == {"href": target, "title": target, "text": "https://ai.google.dev/docs"}

    # The window has taken the height the answer asked for, so nothing moves under the pointer.
    height = [m for m in page.fence() if m.startswith("resize=")][-1].split(",")[1]
    page.wait_for(f"innerHeight === Math.round({height})")

    # The stock menu on a link offers opening, downloading and copying it: nothing stays, and
    # no menu shows. In the chat field it offers editing: cut, copy, paste and select all stay
    # (nothing that loads, downloads, opens or inspects). Menus come
    # in the order of the clicks.
    page.right_click(*page.run(CENTRE_OF % ("'.aiStory a'", "false")))
    page.right_click(*page.run(CENTRE_OF % ("'#chat'", "false")))
    assert page.wait_menus(1) == [[CUT, COPY, PASTE, SELECT_ALL]]
    # On selected text: copy.
    page.right_click(*page.run(CENTRE_OF % ("'.aiStory p:last-child'", "true")))
    assert page.wait_menus(2) == [[CUT, COPY, PASTE, SELECT_ALL], [COPY]]
    page.fence()
    assert service.requests_to("/dl") == []
