import os
import shutil

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

from harness.display import Display  # noqa: E402
from harness.page import HOST, PageHost  # noqa: E402
from harness.stand_in import StandIn  # noqa: E402
from harness.state import storage_settings, write_state  # noqa: E402

# The key of the state a page starts with when its test wrote none: a page without a key asks
# the service nothing.
STAND_IN_KEY = "stand-in-key"


def have_storage_settings():
    try:
        key, iv = storage_settings()
    except LookupError:
        return False
    return len(key) == 32 and len(iv) == 16


def pytest_collection_modifyitems(config, items):
    problems = []
    if not (os.access(HOST, os.X_OK) and have_storage_settings()):
        problems.append("run through CTest: MURMEL_BUILD_DIR with a built page_host and the storage key and IV")
    if not shutil.which("Xvfb"):
        problems.append("Xvfb is missing")
    if problems:
        # A page test that cannot run is a failure, not a skip: it would hide a broken set-up.
        raise pytest.UsageError("; ".join(problems))


@pytest.fixture(scope="session")
def display():
    d = Display(window_manager=False)
    yield d
    d.stop()


@pytest.fixture
def service():
    s = StandIn()
    yield s
    s.stop()


@pytest.fixture
def start_page(display, service, tmp_path):
    """start_page(*args, lang="C", api=True, env=None, key=STAND_IN_KEY, prefix=()) starts the page in
    tmp_path (its storage file and catalogue directory); api=True points apiBase at the
    stand-in; env adds to the page host's environment; prefix runs the host through a command
    (as another user). Where there is no storage file yet, the
    page starts with an empty conversation and key (None: with no storage file, as at a first
    start)."""
    hosts = []

    def start(*args, lang="C", api=True, cwd=None, env=None, key=STAND_IN_KEY, prefix=()):
        storage = os.path.join(str(cwd or tmp_path), "lstr.strg")
        if key is not None and not os.path.exists(storage):
            write_state(storage, {"chatHistory": [], "settings": {"apiKey": key, "model": "gemini-flash-latest"}})
        # Argument 1 is always the theme class, so the launch variables come after it.
        launch = list(args) or ["default"]
        if api:
            launch.append("apiBase=" + service.base)
        host = PageHost(display, str(cwd or tmp_path), launch, lang=lang, extra_env=env, prefix=prefix)
        hosts.append(host)
        return host

    yield start
    for host in hosts:
        host.close()
