# SPDX-License-Identifier: MIT
"""The relauncher's fixed texts and messages, read from src/messages.json,
their one home, for the Python checks."""
import json
import os
import re

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "messages.json")
FIELD = re.compile(r"\{(\w+)\}")

with open(DATA, encoding="utf-8") as _f:
    _data = json.load(_f)
TEXTS = _data["texts"]
DOCUMENTED = _data["documented"]


def fields(form):
    """The {NAME}s of a form, in order: what a run fills in."""
    return [name for name in FIELD.findall(form) if name.isupper()]


def expand(form, values=None):
    """The form with its texts in place, and each {NAME} as values gives it
    or, without values, as NAME."""
    def one(match):
        name = match.group(1)
        if not name.isupper():
            return TEXTS[name]
        return values[name] if values is not None else name
    return FIELD.sub(one, form)


def fixed_start(form):
    """The form's text up to its first {NAME}."""
    first = next((m for m in FIELD.finditer(form) if m.group(1).isupper()), None)
    return expand(form[:first.start()] if first else form)


def _message(form):
    names = fields(form)
    if not names:
        return expand(form)
    return lambda *values: expand(form, dict(zip(names, values, strict=True)))


# Each message as the C++ tests' messages.hpp has it: a text, or a function
# of what the run fills in, in the order the message shows it.
MESSAGES = {name: _message(form) for name, form in _data["messages"].items()}
