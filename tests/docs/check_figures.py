#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The timing figures have one home: the behaviour guide.

    check_figures.py SOURCE_DIR MANUAL
    check_figures.py --planted SOURCE_DIR MANUAL

Every figure the manual page states (a time, or a count of polls, pauses
or times) is one the behaviour guide states too; the README states none,
and the embedding guide none of the manual's (it gives other programs'
settings, a supervisor's seconds): they point to the guide. Figures are
compared by value and kind alone, so a manual figure changed to another
that the guide states elsewhere goes unseen. With --planted, each fault of
PLANTED, written into a copy of the documents, must be reported, and the
documents as they are must pass.
"""

import re
import sys
from decimal import Decimal
from pathlib import Path

WORDS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "ten": 10, "a hundred": 100}
UNITS = {
    "µs": ("s", Decimal("0.000001")),
    "ms": ("s", Decimal("0.001")),
    "millisecond": ("s", Decimal("0.001")),
    "milliseconds": ("s", Decimal("0.001")),
    "s": ("s", Decimal(1)),
    "second": ("s", Decimal(1)),
    "seconds": ("s", Decimal(1)),
    "poll": ("polls", Decimal(1)),
    "polls": ("polls", Decimal(1)),
    "pause": ("pauses", Decimal(1)),
    "pauses": ("pauses", Decimal(1)),
    "times": ("times", Decimal(1)),
}
# A number (or a number word), a space (roff's unbreakable ones too) or
# the hyphen of "a 2-second pause", and a unit.
FIGURE = re.compile(
    r"(?<![\w.])(\d+(?:\.\d+)?|" + "|".join(WORDS) + r")(?:\\~|\\ | |\u00a0|-)(" + "|".join(map(re.escape, UNITS)) + r")\b",
    re.IGNORECASE,
)
# "every millisecond": a figure without a number.
EVERY = re.compile(r"\bevery (millisecond|second)\b", re.IGNORECASE)


def figures(text):
    """Each figure of the text, as (kind, value) with the words around it."""
    text = re.sub(r"\s+", " ", text)
    found = []
    for m in FIGURE.finditer(text):
        number = m.group(1).lower()
        kind, scale = UNITS[m.group(2).lower()]
        value = Decimal(WORDS[number]) if number in WORDS else Decimal(number)
        found.append(((kind, (value * scale).normalize()), text[max(0, m.start() - 30) : m.end() + 10]))
    for m in EVERY.finditer(text):
        kind, scale = UNITS[m.group(1).lower()]
        found.append(((kind, scale.normalize()), text[max(0, m.start() - 30) : m.end() + 10]))
    return found


def problems(docs):
    """What breaks the rule, for the documents given by name."""
    guide = {figure for figure, _ in figures(docs["docs/behaviour.md"])}
    manual = figures(docs["manual"])
    found = []
    for figure, context in manual:
        if figure not in guide:
            found.append(f"the manual page states {figure[1]:f} {figure[0]}, which docs/behaviour.md does not: …{context}…")
    restated = {
        "README.md": lambda figure: True,
        "docs/embedding.md": lambda figure: figure in {f for f, _ in manual},
    }
    for name, counts in restated.items():
        for figure, context in figures(docs[name]):
            if counts(figure):
                found.append(f"{name} states a figure of its own ({figure[1]:f} {figure[0]}), not a link: …{context}…")
    return found


# Each fault: the document, the text to replace in it (its first occurrence), the replacement.
PLANTED = [
    ("manual", "0.4 seconds", "0.5 seconds"),
    ("manual", "100 times", "50 times"),
    ("manual", "pauses 2 seconds", "pauses 2.5 seconds"),
    ("manual", "the 2-second pause", "the 2.5-second pause"),
    ("README.md", "## Usage", "## Usage\n\nIt pauses 2 seconds first.\n"),
    ("README.md", "## Usage", "## Usage\n\nIt pauses 3 seconds first.\n"),
    ("README.md", "## Usage", "## Usage\n\nTwo seconds later the old one is gone.\n"),
    ("docs/embedding.md", "\n", "\nIt polls 100 times at most.\n"),
    ("docs/embedding.md", "\n", "\nIt waits 0.4\u00a0s at most.\n"),
]


def main():
    args = sys.argv[1:]
    planted = args[:1] == ["--planted"]
    if planted:
        args = args[1:]
    source, manual = Path(args[0]), Path(args[1])
    docs = {name: (source / name).read_text(encoding="utf-8") for name in ("README.md", "docs/behaviour.md", "docs/embedding.md")}
    docs["manual"] = manual.read_text(encoding="utf-8")
    found = problems(docs)
    for problem in found:
        print(problem)
    if not planted:
        return 1 if found else 0
    if found:
        print("the documents as they are must pass")
        return 1
    missed = 0
    for name, old, new in PLANTED:
        if old not in docs[name]:
            print(f"{name} no longer holds {old!r}: the fault cannot be planted")
            missed += 1
            continue
        if not problems({**docs, name: docs[name].replace(old, new, 1)}):
            print(f"not reported: {name} with {old!r} made {new!r}")
            missed += 1
    print(f"{len(PLANTED) - missed} of {len(PLANTED)} planted faults reported")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
