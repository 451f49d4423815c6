"""The stored conversations the benchmark starts with, and the answers it streams."""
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


def streaming_answer(size):
    """Markdown of SIZE characters shaped like the stored answers: text, code blocks, lists."""
    text = ""
    for i in range(size):
        if len(text) >= size:
            break
        text += answer_text(i) + "\n"
    return text[:size]
