#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The rejected command lines, read from tests/runs/rejected.json, their one
home: for the table of whole runs (cases.py) and, run as a
script, as the C++ tests' rejected.hpp, made of TEMPLATE with @CASES@
replaced by the cases as constants.

    tests/runs/rejected.py --template tests/runs/rejected.hpp.in --out FILE"""
import argparse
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


def _as_bytes(value):
    return value if isinstance(value, bytes) else value.encode()


def cxx(value):
    """A C++ string literal of value: printable ASCII as it is, every other
    byte as a three-digit octal escape, which no digit after it extends."""
    out = ""
    for b in _as_bytes(value):
        assert b != 0, "no argument holds a NUL"
        if chr(b) in '"\\':
            out += "\\" + chr(b)
        else:
            out += chr(b) if 0x20 <= b < 0x7F else f"\\{b:03o}"
    return f'"{out}"'


def _ids(name, ids):
    rows = "".join(f"    {{{cxx(c.id)}, {cxx(c.quoted)}}},{'  // ' + c.why if c.why else ''}\n" for c in ids)
    return f"inline const std::vector<FixedId> {name} = {{\n{rows}}};\n"


def header(template):
    lists = "".join("    {" + ", ".join(cxx(a) for a in args) + "},\n" for args in TOO_FEW)
    longs = "".join(f"    {{{cxx(c.name)}, {cxx(c.piece)}, {cxx(c.quoted_piece)}, {c.times}}},\n" for c in LONG_IDS)
    cases = (f"inline const std::vector<std::vector<std::string>> kTooFewArgumentLists = {{\n{lists}}};\n"
             + _ids("kSyntaxIds", SYNTAX) + _ids("kRangeIds", RANGE) + _ids("kQuotingIds", QUOTING)
             + f"inline const FixedId kEveryByte = {{{cxx(EVERY_BYTE.id)}, {cxx(EVERY_BYTE.quoted)}}};\n"
             + f"inline const std::vector<LongFixedId> kLongIds = {{\n{longs}}};\n"
             + f"inline const std::vector<std::string> kUnsignalledIds = {{{', '.join(cxx(i) for i in UNSIGNALLED)}}};\n")
    return template.replace("@CASES@", cases)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--template", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    with open(args.template, encoding="utf-8") as f:
        text = header(f.read())
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
