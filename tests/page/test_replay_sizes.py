"""The size requests of a long replay. The replay shows the newest boxes first, each from the
second on asking for a size, until the conversation is taller than the tallest window; the
older boxes follow in the background and ask for none (the window cannot grow any more). The
requests must be exactly those that measuring every time gives, and measuring must go on
after the replay."""

from harness.stand_in import Reply
from harness.state import history_of, write_state


def test_a_long_replay_requests_what_measuring_gives_and_measures_again_afterwards(start_page, service, tmp_path):
    pairs = [(f"q{i}", f"a{i}") for i in range(30)]
    write_state(tmp_path / "lstr.strg", {"chatHistory": history_of(*pairs), "settings": {"apiKey": "k"}})
    page = start_page()
    page.history_rendered()
    page.fence()

    # The boxes shown at start-up from the second on each ask, then one request after them;
    # the ones shown in the background ask for nothing, and nothing is saved.
    sizes = list(page.messages)
    assert 2 < len(sizes) < 30 and all(m.startswith("resize=0,") for m in sizes)
    heights = [float(m.split(",")[1]) for m in sizes]
    assert heights == sorted(heights) and heights[0] < 800 and heights[-2:] == [800, 800]
    assert len(page.boxes()) == 30
    # The same replay once more, now that the window has its size, against what measuring
    # every end of the conversation gives under the same layout, newest box first, until the
    # conversation is taller than the tallest window.
    before = len(page.messages)
    page.run("""
        document.getElementById('context').replaceChildren(document.createTextNode(' '));
        getHistory();
    """)
    page.history_rendered()
    page.fence()
    again = [float(m.split(",")[1]) for m in page.messages[before:]]
    measured = page.run("""
        const container = document.getElementById('context');
        const boxes = [...container.querySelectorAll('.chatBox')].reverse();
        const heights = [];
        container.replaceChildren(document.createTextNode(' '), boxes[0]);
        for (const box of boxes.slice(1)) {
          container.insertBefore(box, container.firstElementChild);
          heights.push(neededHeight());
          if (container.offsetHeight >= 800) break;
        }
        heights.push(neededHeight());
        return heights;
    """)
    # The data must cross the tallest window after several growing requests, or there is
    # nothing to compare.
    assert again == measured and 800 in again and len(set(measured)) > 3

    # Shrink the conversation well below the tallest window; the next answer's request must
    # come from a fresh measurement, not from the replay's 800.
    for box in page.boxes()[:-2]:
        page.delete_box(box["id"])
    page.fence()
    service.queue(Reply("short"))
    before = len(page.messages)
    page.ask("again")
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m[before:]))
    answer_sizes = [m for m in page.messages[before:] if m.startswith("resize=")]
    height = page.js("neededHeight()")
    assert height < 800
    assert answer_sizes[-1] == f"resize=0,{height}"
