"""The tracked text files keep the layout .editorconfig asks for: UTF-8, LF line ends, a final
newline, no trailing spaces, spaces for indentation (tabs only in Makefiles). The fuzz corpora
are inputs byte for byte and are left alone, as .editorconfig says."""
import subprocess
import sys
from pathlib import Path

SOURCE = Path(sys.argv[1])
EXEMPT = ("fuzz/corpus/",)
BINARY = {".png", ".gz", ".svg", ".woff2", ".ico"}


def findings(path, data):
    if b"\0" in data:
        return []
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return ["not UTF-8"]
    found = []
    if "\r" in text:
        found.append("CR line ends")
    if text and not text.endswith("\n"):
        found.append("no final newline")
    tabs_allowed = path.name == "Makefile" or path.suffix == ".mk"
    for number, line in enumerate(text.split("\n"), 1):
        if line != line.rstrip(" \t"):
            found.append(f"line {number}: trailing white space")
        if not tabs_allowed and line[: len(line) - len(line.lstrip(" \t"))].count("\t"):
            found.append(f"line {number}: a tab in the indentation")
    return found


def main():
    files = subprocess.run(["git", "ls-files", "-z"], cwd=SOURCE, check=True, capture_output=True).stdout
    failures = []
    for name in files.decode().split("\0"):
        if not name or name.startswith(EXEMPT) or Path(name).suffix in BINARY:
            continue
        path = SOURCE / name
        if not path.is_file():
            continue  # deleted in the working tree, not yet in the index
        for finding in findings(path, path.read_bytes()):
            failures.append(f"{name}: {finding}")
    print("\n".join(failures[:200]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
