"""What the page's content security policy lets through: an answer cannot make the page load
a remote image or talk to any address but the model service's."""
import pytest

from harness.stand_in import Reply

WATCH_VIOLATIONS = """
    window.violations = [];
    document.addEventListener('securitypolicyviolation',
        (e) => window.violations.push({directive: e.effectiveDirective, uri: e.blockedURI}));
"""


def test_an_answer_cannot_load_a_remote_image(start_page, service):
    page = start_page()
    page.run(WATCH_VIOLATIONS)
    leak = service.base + "/leak.png?conversation=secret"
    pixel = ("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
             "YPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==")
    service.queue(Reply(f"![look]({leak}) and ![inline]({pixel})"))
    page.ask("describe")
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    page.wait_for("window.violations.length > 0")
    page.fence()
    images = page.run("""
        return [...document.querySelectorAll('.aiStory img')].map((i) => ({src: i.src, width: i.naturalWidth}));
    """)
    assert [i["src"] for i in images] == [leak, pixel]  # both are in the answer ...
    assert images[0]["width"] == 0 and images[1]["width"] == 1  # ... only the inline one shows
    assert service.requests_to("/leak.png") == []
    assert page.js("window.violations") == [{"directive": "img-src", "uri": leak}]


def test_connections_go_only_to_the_origin_apibase_names(start_page, service):
    page = start_page(key=None)  # with a key the page would ask for the model list itself
    page.run(WATCH_VIOLATIONS)
    port = service.base.rsplit(":", 1)[1]
    outcome = page.run(f"""
        const tryFetch = (url) => fetch(url).then((r) => r.status, () => 'refused');
        return {{service: await tryFetch('http://127.0.0.1:{port}/v1beta/models?key=a'),
                 localhost: await tryFetch('http://localhost:{port}/v1beta/models?key=b'),
                 otherPort: await tryFetch('http://127.0.0.1:{int(port) ^ 1}/x'),
                 https: await tryFetch('https://example.com/steal')}};
    """)
    assert outcome == {"service": 200, "localhost": "refused", "otherPort": "refused", "https": "refused"}
    page.wait_for("window.violations.length >= 3")
    assert sorted(v["uri"] for v in page.js("window.violations")) == sorted(
        [f"http://localhost:{port}/v1beta/models?key=b", f"http://127.0.0.1:{int(port) ^ 1}/x", "https://example.com/steal"])
    assert [r.key for r in service.requests_to("/v1beta/models")] == ["a"]


# The public service is the default; an address the engine cannot vouch for opens nothing but
# the program's own libraries.
@pytest.mark.parametrize("api_base, policy", [
    (None, "connect-src murmel-library: https://generativelanguage.googleapis.com;"),
    ("http://example.com", "connect-src murmel-library:;"),
    ("https://user@evil.example", "connect-src murmel-library:;"),
])
def test_the_policy_names_the_service_origin(start_page, api_base, policy):
    page = start_page("default", *(["apiBase=" + api_base] if api_base else []), api=False)
    content = page.js("document.querySelector('meta[http-equiv=Content-Security-Policy]').content")
    assert policy in content
    assert content.count("connect-src") == 1
