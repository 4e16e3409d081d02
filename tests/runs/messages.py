# SPDX-License-Identifier: MIT
"""The relauncher's fixed texts and messages, read from src/messages.json,
their one home, for the Python checks, the table of whole runs and the
generator of the C++ tests' messages.hpp (generate.py)."""
import json
import os
import re

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "messages.json")
FIELD = re.compile(r"\{(\w+)\}")

with open(DATA, encoding="utf-8") as _f:
    _data = json.load(_f)
TEXTS = _data["texts"]
FORMS = _data["messages"]
DOCUMENTED = _data["documented"]


def fields(form):
    """The {NAME}s of a form, in order: what a run fills in."""
    return [value for kind, value in pieces(form) if kind == "field"]


def pieces(form):
    """The form in its parts, in order: ("text", what is fixed, its texts
    in place) and ("field", NAME) for what a run fills in."""
    parts, at = [], 0

    def fixed(text):
        if parts and parts[-1][0] == "text":
            parts[-1] = ("text", parts[-1][1] + text)
        elif text:
            parts.append(("text", text))

    for match in FIELD.finditer(form):
        fixed(form[at:match.start()])
        name = match.group(1)
        if name.isupper():
            parts.append(("field", name))
        else:
            fixed(TEXTS[name])
        at = match.end()
    fixed(form[at:])
    return parts


def expand(form, values=None):
    """The form with its texts in place, and each {NAME} as values gives it
    or, without values, as NAME."""
    def one(kind, value):
        if kind == "text":
            return value
        return values[value] if values is not None else value
    return "".join(one(*part) for part in pieces(form))


def fixed_start(form):
    """The form's text up to its first {NAME}."""
    first = next((m for m in FIELD.finditer(form) if m.group(1).isupper()), None)
    return expand(form[:first.start()] if first else form)


def message(form):
    """The form as a text, or as a function of its {NAME}s in the order the
    form shows them."""
    names = fields(form)
    if not names:
        return expand(form)
    return lambda *values: expand(form, dict(zip(names, values, strict=True)))


# Each message as the C++ tests' messages.hpp has it: a text, or a function
# of what the run fills in, in the order the message shows it.
MESSAGES = {name: message(form) for name, form in FORMS.items()}
