#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the C++ tests' generated headers into DIR, each of its one home
that the Python side reads too: messages.hpp of src/messages.json
(messages.py), rejected.hpp of rejected.json (rejected.py) and
vocabulary.hpp of vocabulary.py, each its template beside this file
(NAME.hpp.in) with @BODY@ replaced.

    tests/runs/generate.py --out DIR"""
import argparse
import os
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import messages  # noqa: E402
import rejected  # noqa: E402
import vocabulary  # noqa: E402


def cxx(value):
    """A C++ string literal of value (str or bytes): printable ASCII as it
    is, a newline as \\n, every other byte as a three-digit octal escape,
    which no digit after it extends."""
    out = ""
    for b in value if isinstance(value, bytes) else value.encode():
        assert b != 0, "no test text holds a NUL"
        if b == 0x0A:
            out += "\\n"
        elif chr(b) in '"\\':
            out += "\\" + chr(b)
        else:
            out += chr(b) if 0x20 <= b < 0x7F else f"\\{b:03o}"
    return f'"{out}"'


def form_function(name, form):
    """A form of messages.pieces as C++: a constant, or with {NAME}s a
    function of them (lower-case parameters) in the order the form shows
    them."""
    parts = messages.pieces(form)
    joined = " + ".join(cxx(value) if kind == "text" else value.lower() for kind, value in parts) or '""'
    params = [value.lower() for kind, value in parts if kind == "field"]
    if not params:
        return f"inline const std::string {name} = {joined};\n"
    signature = ", ".join(f"const std::string& {p}" for p in params)
    return f"inline std::string {name}({signature}) {{ return {joined}; }}\n"


def messages_body():
    return "".join(form_function(name, form) for name, form in messages.FORMS.items())


def _ids(name, ids):
    rows = "".join(f"    {{{cxx(c.id)}, {cxx(c.quoted)}}},{'  // ' + c.why if c.why else ''}\n" for c in ids)
    return f"inline const std::vector<FixedId> {name} = {{\n{rows}}};\n"


def rejected_body():
    r = rejected
    lists = "".join("    {" + ", ".join(cxx(a) for a in args) + "},\n" for args in r.TOO_FEW)
    longs = "".join(f"    {{{cxx(c.name)}, {cxx(c.piece)}, {cxx(c.quoted_piece)}, {c.times}}},\n" for c in r.LONG_IDS)
    return (f"inline const std::vector<std::vector<std::string>> kTooFewArgumentLists = {{\n{lists}}};\n"
            + _ids("kSyntaxIds", r.SYNTAX) + _ids("kRangeIds", r.RANGE) + _ids("kQuotingIds", r.QUOTING)
            + f"inline const FixedId kEveryByte = {{{cxx(r.EVERY_BYTE.id)}, {cxx(r.EVERY_BYTE.quoted)}}};\n"
            + f"inline const std::vector<LongFixedId> kLongIds = {{\n{longs}}};\n"
            + f"inline const std::vector<std::string> kUnsignalledIds = {{{', '.join(cxx(i) for i in r.UNSIGNALLED)}}};\n")


CXX_TYPES = {"text": "std::string", "list": "std::vector<std::string>", "count": "std::size_t", "flag": "bool"}


def sequence_function(name, sequence):
    """A sequence of vocabulary.py as a C++ function: of its one field, or
    of a struct of its fields."""
    kinds = {field: kind for field, kind, _ in sequence.fields}
    single = len(sequence.fields) == 1

    def ref(field):
        return field if single else "run." + field

    def word(form, *args):
        return f"{form}({', '.join(args)})" if messages.fields(vocabulary.form(form)) else form

    add = "out += {};" if sequence.joined else "out.push_back({});"
    lines = []
    for step in sequence.steps:
        if isinstance(step, vocabulary.Once):
            args = [ref(step.value)] if step.value else [f"std::to_string({ref(step.size_of)}.size())"] if step.size_of else []
            line = add.format(word(step.form, *args))
            if step.when is not None:
                test = ref(step.when) if kinds[step.when] == "flag" else f"!{ref(step.when)}.empty()"
                line = f"if ({test}) {line}"
        elif isinstance(step, vocabulary.Each):
            items = ref(step.field)
            if step.form is None:
                line = (f"for (const std::string& text : {items}) out += text;" if sequence.joined
                        else f"out.insert(out.end(), {items}.begin(), {items}.end());")
            else:
                line = (f"for (std::size_t k = 0; k < {items}.size(); ++k) "
                        + add.format(word(step.form, "std::to_string(k)", f"{items}[k]")))
        else:
            adds = " ".join(add.format(word(f)) for f in step.forms)
            line = f"for (std::size_t i = 0; i < {ref(step.field)}; ++i) {{ {adds} }}"
        lines.append("    " + line + "\n")
    result = "std::string" if sequence.joined else "std::vector<std::string>"
    text = "".join(f"// {line}\n" for line in textwrap.wrap(sequence.about, 100))
    if single:
        field, kind, _ = sequence.fields[0]
        text += f"inline {result} {name}(const {CXX_TYPES[kind]}& {field}) {{\n"
    else:
        struct = name[0].upper() + name[1:]
        members = "".join(f"    {CXX_TYPES[kind]} {field}{cxx_default(kind, default)};\n"
                          for field, kind, default in sequence.fields)
        text += f"struct {struct} {{\n{members}}};\ninline {result} {name}(const {struct}& run) {{\n"
    return text + f"    {result} out;\n" + "".join(lines) + "    return out;\n}\n"


def cxx_default(kind, default):
    if kind == "flag":
        return " = true" if default else " = false"
    if kind == "count":
        return f" = {default}"
    assert not default, "a text or a list starts empty"
    return ""


def vocabulary_body():
    forms = "".join(form_function(name, form) for name, form in vocabulary.FORMS.items())
    def item(n):
        return n if isinstance(n, str) else f"{n[0]}({', '.join(cxx(a) for a in n[1:])})"

    lists = "".join(f"inline const std::vector<std::string> {name} = {{{', '.join(item(n) for n in names)}}};\n"
                    for name, names in vocabulary.LISTS.items())
    return forms + lists + "".join(sequence_function(name, seq) for name, seq in vocabulary.SEQUENCES.items())


HEADERS = {"messages.hpp": messages_body, "rejected.hpp": rejected_body, "vocabulary.hpp": vocabulary_body}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name, body in HEADERS.items():
        with open(os.path.join(HERE, name + ".in"), encoding="utf-8") as f:
            text = f.read()
        assert "@BODY@" in text, f"{name}.in has no @BODY@"
        with open(os.path.join(args.out, name), "w", encoding="utf-8") as f:
            f.write(text.replace("@BODY@", body()))


if __name__ == "__main__":
    main()
