"""Spoken questions and answers read aloud: the microphone button held over the web engine's
mock microphone (a tone), the recording sent as a WAV inlineData part and shown in its box,
kept through a restart; the microphone granted only while a recording is wanted; each kind of
bad recording saying why and losing nothing; answers read aloud by a speech model."""
import io
import json
import struct
import wave

from harness.stand_in import MODEL_LIST, Reply, error_reply, OVERLOADED
from harness.state import read_state, write_state

MOCK = {"PAGE_HOST_MOCK_CAPTURE": "1"}

PRESS = "document.getElementById('voice').dispatchEvent(new PointerEvent('pointerdown', {button: 0, pointerId: 1, bubbles: true, cancelable: true}));"
RELEASE = "document.getElementById('voice').dispatchEvent(new PointerEvent('pointerup', {button: 0, pointerId: 1, bubbles: true}));"
BUTTON = """
    const b = document.getElementById('voice');
    const line = document.querySelector('#voiceNote .voiceLine');
    return {disabled: b.getAttribute('aria-disabled'), title: b.title, line: line ? line.textContent : null};
"""
SPOKEN = """
    return [...document.querySelectorAll('#context .chatBox')].map((box) => {
      const spoken = box.querySelector('.spokenQuestion');
      return spoken && {label: spoken.querySelector('.spokenLabel').textContent,
                        play: spoken.querySelector('.playSpoken')?.getAttribute('aria-label') ?? null,
                        gone: spoken.querySelector('.spokenGone')?.textContent ?? null};
    });
"""


def usable(page):
    """Points at the button, which has the page look for microphones, until it can be used."""
    page.run("document.getElementById('voice').dispatchEvent(new PointerEvent('pointerenter'));")
    page.wait_for("!document.getElementById('voice').hasAttribute('aria-disabled')")


def record(page, seconds):
    """Holds the button until the page has heard SECONDS of the microphone, then lets go."""
    page.run(PRESS)
    page.wait_for(f"Number(document.getElementById('voice').dataset.seconds) >= {seconds}")
    page.run(RELEASE)


def sent_recording(service):
    service.wait_for(lambda requests: any(r.pictures for r in requests))
    request = service.generate_requests()[0]
    parts = request.json["contents"][-1]["parts"]
    [(mime_type, data)] = request.pictures
    return request, parts, mime_type, data


def test_a_held_button_sends_what_the_microphone_heard_and_it_comes_back_after_a_restart(start_page, service, tmp_path):
    page = start_page(env=MOCK)
    usable(page)
    page.run("document.getElementById('chat').value = 'a draft';")
    record(page, 1.2)
    request, parts, mime_type, data = sent_recording(service)
    assert [list(p) for p in parts] == [["inlineData"]] and mime_type == "audio/wav"
    with wave.open(io.BytesIO(data)) as heard:
        assert (heard.getframerate(), heard.getnchannels(), heard.getsampwidth()) == (16000, 1, 2)
        seconds = heard.getnframes() / heard.getframerate()
        samples = struct.unpack(f"<{heard.getnframes()}h", heard.readframes(heard.getnframes()))
    assert 1.1 <= seconds < 5
    assert max(abs(s) for s in samples) > 3000, "the mock microphone's tone is not in the recording"
    # The microphone was wanted while the button was held, and not after.
    messages = page.wait_messages(lambda m: "recording=0" in m)
    assert [m for m in messages if m.startswith("recording=")] == ["recording=1", "recording=0"]

    label = f"Spoken question (0:{round(seconds):02d})"
    assert page.run(SPOKEN) == [{"label": label, "play": "Play the spoken question", "gone": None}]
    assert page.js("document.getElementById('chat').value") == "a draft"
    page.wait_messages(lambda m: any(x.startswith("storeText=") for x in m))
    [question, answer] = page.stores()[-1]["chatHistory"]
    assert question["parts"] == parts and abs(question["spoken"]["seconds"] - seconds) < 0.3
    assert answer["parts"] == [{"text": "Echo: "}]
    page.close()

    again = start_page(env=MOCK)
    again.history_rendered()
    assert again.run(SPOKEN) == [{"label": label, "play": "Play the spoken question", "gone": None}]
    # It plays, and says so until it has played to its end.
    again.click(".playSpoken")
    again.wait_for("document.querySelector('.playSpoken').getAttribute('aria-pressed') === 'true'")
    again.wait_for("document.querySelector('.playSpoken').getAttribute('aria-pressed') === 'false'")


def test_the_page_has_the_microphone_only_while_it_records(start_page):
    page = start_page(env=MOCK)
    usable(page)
    ask = """
        try {
          const stream = await navigator.mediaDevices.getUserMedia(%s);
          stream.getTracks().forEach((t) => t.stop());
          return 'granted';
        } catch (e) { return e.name; }
    """
    assert page.run(ask % "{audio: true}") == "NotAllowedError"
    page.run("window.ipc.postMessage('recording=1');")
    assert page.run(ask % "{video: true}") == "NotAllowedError"
    assert page.run(ask % "{audio: true, video: true}") == "NotAllowedError"
    assert page.run(ask % "{audio: true}") == "granted"
    # Once the page has said it no longer records, no capture lasts: the engine remembers its
    # grant for the page's life, but ends the capture as soon as it starts.
    page.run("window.ipc.postMessage('recording=0');")
    assert page.run("""
        let stream;
        try { stream = await navigator.mediaDevices.getUserMedia({audio: true}); } catch (e) { return e.name; }
        const [track] = stream.getAudioTracks();
        if (track.readyState !== 'ended') await new Promise((resolve) => track.addEventListener('ended', resolve));
        return track.readyState;
    """) in ("NotAllowedError", "AbortError", "ended")


def test_bad_recordings_each_say_why_and_lose_nothing(start_page, tmp_path):
    # Let go at once: no question, the field as it was.
    page = start_page(env=MOCK)
    usable(page)
    page.run("document.getElementById('chat').value = 'keep me';")
    page.run(PRESS + RELEASE)
    page.wait_for("document.querySelector('#voiceNote .voiceLine') !== null")
    assert page.run(BUTTON) == {"disabled": None, "title": "Hold to ask aloud (or hold Ctrl+Space)",
                                "line": "Nothing was recorded: hold the button while you speak."}
    messages = page.fence()
    assert [m for m in messages if m.startswith("recording=")] == ["recording=1", "recording=0"]
    assert not any(m.startswith("storeText=") for m in messages)
    assert page.js("document.querySelectorAll('#context .chatBox').length") == 0
    assert page.js("document.getElementById('chat').value") == "keep me"

    # Refused: the button says so from then on.
    page.run("navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('refused', 'NotAllowedError'));")
    page.run(PRESS)
    page.wait_for("document.getElementById('voice').getAttribute('aria-disabled') === 'true'")
    page.run(RELEASE)
    assert page.run(BUTTON) == {"disabled": "true", "title": "The microphone was not allowed.",
                                "line": "The microphone was not allowed."}
    assert page.js("document.querySelectorAll('#context .chatBox').length") == 0
    page.close()


def test_without_a_microphone_or_with_a_model_that_cannot_hear_the_button_says_why(start_page, tmp_path):
    # No mock devices: the test machine has no microphone. Held with the keys, the recording
    # finds none; the button says so from then on.
    page = start_page()
    page.run("document.dispatchEvent(new KeyboardEvent('keydown', {code: 'Space', key: ' ', ctrlKey: true, bubbles: true}));")
    page.wait_for("document.querySelector('#voiceNote .voiceLine') !== null")
    page.run("document.dispatchEvent(new KeyboardEvent('keyup', {code: 'Space', key: ' ', bubbles: true}));")
    assert page.run(BUTTON) == {"disabled": "true", "title": "No microphone was found.", "line": "No microphone was found."}
    assert [m for m in page.fence() if m.startswith("recording=")] == ["recording=1", "recording=0"]
    assert page.js("document.querySelectorAll('#context .chatBox').length") == 0
    page.close()
    # The page looks for one as soon as the pointer is on the button, before a press.
    page = start_page()
    page.run("document.getElementById('voice').dispatchEvent(new PointerEvent('pointerenter'));")
    page.wait_for("document.getElementById('voice').getAttribute('aria-disabled') === 'true'")
    assert page.run(BUTTON)["title"] == "No microphone was found."
    page.close()

    other = tmp_path / "gemma"
    other.mkdir()
    write_state(str(other / "lstr.strg"), {"chatHistory": [], "settings": {"apiKey": "k", "model": "gemma-3-27b-it"}})
    page = start_page(env=MOCK, cwd=other)
    page.wait_for("document.getElementById('voice').getAttribute('aria-disabled') === 'true'")
    assert page.run(BUTTON)["title"] == "The chosen model does not take spoken questions."


def test_each_answer_is_read_aloud_by_a_speech_model_once_the_setting_is_on(start_page, service, tmp_path):
    service.models = MODEL_LIST
    write_state(str(tmp_path / "lstr.strg"), {"chatHistory": [], "settings": {
        "apiKey": "k", "model": "gemini-flash-latest", "readAloud": True}})
    page = start_page()
    page.ask("hello")
    service.wait_for(lambda requests: any(r.asks_for_speech for r in requests))
    [speech] = service.speech_requests()
    assert speech.path == "/v1beta/models/gemini-2.5-flash-preview-tts:generateContent"
    assert speech.json["contents"] == [{"role": "user", "parts": [{"text": "Echo: hello"}]}]
    assert speech.json["generationConfig"]["speechConfig"]["voiceConfig"]["prebuiltVoiceConfig"]["voiceName"] == "Kore"
    # It plays to its end, and nothing went wrong.
    page.wait_for("document.querySelector('.chatBox').classList.contains('readAloud')")
    page.wait_for("!document.querySelector('.chatBox').classList.contains('readAloud')")
    assert page.js("document.querySelector('.chatBox > .speechNote')") is None

    # A speech model that fails: a line under the answer, the answer itself as it was.
    service.speech = error_reply(OVERLOADED)
    page.ask("again")
    page.wait_for("document.querySelectorAll('.chatBox > .speechNote').length === 1")
    assert page.js("document.querySelectorAll('.chatBox')[1].querySelector('.speechNote').textContent") == \
        "The answer could not be read aloud: The model is overloaded. Please try again later."
    assert page.js("document.querySelectorAll('.chatBox')[1].querySelector('.aiStory').textContent").startswith("Echo: again")


def test_with_the_setting_off_nothing_is_read(start_page, service):
    service.models = MODEL_LIST
    page = start_page()
    page.watch_answers()
    page.ask("quiet")
    page.answers_handled()
    page.fence()
    assert service.speech_requests() == []


def test_a_spoken_question_whose_recording_was_left_out_says_so(start_page, tmp_path):
    # What the saving leaves of a spoken question once its recording had to make room.
    write_state(str(tmp_path / "lstr.strg"), {"chatHistory": [
        {"role": "user", "parts": [{"text": ""}], "spoken": {"seconds": 67.4}},
        {"role": "model", "parts": [{"text": "An answer."}]}], "settings": {"apiKey": "k"}})
    page = start_page()
    page.history_rendered()
    assert page.run(SPOKEN) == [{"label": "Spoken question (1:07)", "play": None,
                                 "gone": " (its recording was too large to keep)"}]
