# SPDX-License-Identifier: MIT
"""The rejected command lines, read from tests/runs/rejected.json, their one
home: for the table of whole runs (cases.py) and the generator of the C++
tests' rejected.hpp (generate.py)."""
import json
import os

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rejected.json")


class Id:
    """id: a str for a text, bytes for what is not UTF-8. quoted: as the
    error text shows it, in its double quotes."""

    def __init__(self, entry, quoted=None):
        self.id = bytes.fromhex(_joined(entry["bytes"])) if "bytes" in entry else _joined(entry["id"])
        self.quoted = '"' + (quoted if quoted is not None else _joined(entry["quoted"])) + '"'
        self.why = entry.get("why", "")


class LongId:
    """piece, times over, is the id; quoted_piece, times over and in double
    quotes, its quoting."""

    def __init__(self, entry, named):
        piece = named[entry["of"]] if "of" in entry else Id(entry)
        self.name, self.times = entry["name"], entry["times"]
        self.piece, self.quoted_piece = piece.id, piece.quoted[1:-1]

    def id(self):
        return self.piece * self.times

    def quoted(self):
        return '"' + self.quoted_piece * self.times + '"'


def _joined(value):
    return "".join(value) if isinstance(value, list) else value


def _plain(entry):
    """A syntax or range case: its id is shown as it is."""
    text = entry["id"]
    assert all(c.isprintable() and c not in '"\\' for c in text), text
    return Id(entry, quoted=text)


def _list(name):
    """A list of cases, which may not be empty: a list emptied by mistake
    would leave its tests out unseen."""
    entries = _data[name]
    assert entries, f"{DATA}: {name} holds no case"
    return entries


with open(DATA, encoding="utf-8") as _f:
    _data = json.load(_f)
TOO_FEW = _list("tooFewArguments")
SYNTAX = [_plain(e) for e in _list("syntax")]
RANGE = [_plain(e) for e in _list("range")]
QUOTING = [Id(e) for e in _list("quoting")]
EVERY_BYTE = Id(_data["everyByte"])
LONG_IDS = [LongId(e, {"everyByte": EVERY_BYTE}) for e in _list("longIds")]
UNSIGNALLED = [e["id"] for e in _list("unsignalled")]
