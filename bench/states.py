"""The stored conversations the benchmark starts with, and the answers it streams."""
import base64
import os

from harness.state import compact, exchange as history_entries


def exchange(i):
    question = f"Question {i}: how do I reverse a list in place, and what does it cost?"
    answer = (
        f"Answer {i}. Use **`list.reverse()`**; it works in place:\n\n"
        "```python\n"
        "items = [1, 2, 3, 4]\n"
        "items.reverse()  # O(n), no copy\n"
        "print(items)\n"
        "```\n\n"
        "In C++ the same is `std::reverse`:\n\n"
        "```cpp\n"
        "#include <algorithm>\n"
        "std::reverse(v.begin(), v.end());\n"
        "```\n\n"
        "- both are linear\n- neither allocates\n"
    )
    return history_entries(question, answer)


def answer_text(i):
    return exchange(i)[1]["parts"][0]["text"]


def state_text(exchanges, **settings):
    history = [entry for i in range(exchanges) for entry in exchange(i)]
    return compact({"chatHistory": history, "settings": {"model": "gemini-flash-latest", **settings}})


def pictures_state_text(count, size):
    """A state whose one exchange asks about count pictures of size bytes each (random bytes,
    which base64 makes a third larger, as a photograph's JPEG does not compress)."""
    pictures = [{"inlineData": {"mimeType": "image/jpeg", "data": base64.b64encode(os.urandom(size)).decode()}}
                for _ in range(count)]
    question, answer = exchange(0)
    history = [{"role": "user", "parts": [*pictures, *question["parts"]]}, answer]
    return compact({"chatHistory": history, "settings": {"model": "gemini-flash-latest", "apiKey": "bench-key"}})


def streaming_answer(size):
    """Markdown of SIZE characters shaped like the stored answers: text, code blocks, lists."""
    text = ""
    for i in range(size):
        if len(text) >= size:
            break
        text += answer_text(i) + "\n"
    return text[:size]
