# SPDX-License-Identifier: MIT
"""The words the tests tell a run in, made once for both sides: the table
of whole runs (cases.py, play.py) takes them from here, and generate.py
writes them into the C++ tests' vocabulary.hpp (forms as in messages.py,
sequences as below, each field of a sequence a member of its struct).

The events are as the preload library (tests/harness/shim.cpp) and the
model of macOS (tests/macos/emu/darwin.py) record them."""
import messages

FORMS = {
    "kPause": "pause 2.000000000",  # one whole pause
    "pausedFor": "pause {SECONDS}",
    "woken": "woken {LEFT}",  # a pause interrupted, with this much of it left
    "kPoll": "poll",
    "pinned": "pin {PID}",
    "killed": "signal {PID} 9",
    "started": "start {PATH}",
    # The waits on the pin after the kill (Linux): for the end, then for the reap.
    "kEnded": "await end: ended",
    "kNotEnded": "await end: timed out",
    "kReaped": "await reap: reaped",
    "kNotReaped": "await reap: timed out",
    "kEndUnanswered": "await end: failed",  # poll(2) failed
    # A pause between two polls spent waiting on the pin (after its pause
    # line), which may end it early.
    "kWatch": "watch",
    # The first line the relauncher writes.
    "countLine": "{kCountLine}{N}\n",
}
# Lists of the forms above, each a name or a form's name and what it is
# filled in with.
LISTS = {
    # A whole pause interrupted halfway, as the preload library and the
    # model of macOS interrupt it, and then: on Linux resumed towards its
    # deadline, which is no new pause; on macOS resumed for what is left,
    # itself interrupted halfway.
    "kPauseResumedToItsDeadline": ("kPause", ("woken", "1.000000000")),
    "kPauseResumedForTheRest": ("kPause", ("woken", "1.000000000"), ("pausedFor", "1.000000000"),
                                ("woken", "0.500000000"), ("pausedFor", "0.500000000")),
    # The waits of a process that ends and is reaped by its parent within the bound.
    "kEndedAndReaped": ("kEnded", "kReaped"),
    # Those of a zombie its parent never reaps: the whole bound.
    "kEndedNotReaped": ("kEnded", "kNotReaped"),
}
# The first words of the events that both systems record, which the table
# compares; the others are one system's own.
COMPARED = ("pause", "woken", "poll", "signal", "start")


class Once:
    """The form, its one {NAME} filled in by the field value, or by the size
    of the list field size_of; left out unless the field when is set (a
    flag that is true, a text that is not empty)."""

    def __init__(self, form, value=None, size_of=None, when=None):
        self.form, self.value, self.size_of, self.when = form, value, size_of, when


class Each:
    """Each text of the list field as it is, or with a form, that form of
    its index and the text."""

    def __init__(self, field, form=None):
        self.field, self.form = field, form


class Times:
    """The forms, as many times over as the count field says."""

    def __init__(self, field, forms):
        self.field, self.forms = field, forms


class Sequence:
    """Steps, over fields (name, kind, default), kinds text, list, count and
    flag; joined: the texts make one string, else a list."""

    def __init__(self, about, fields, steps, joined=False):
        self.about, self.fields, self.steps, self.joined = about, fields, steps, joined


SEQUENCES = {
    "header": Sequence(
        "The count line and the argument lines the relauncher writes first.",
        [("argv", "list", ())],
        [Once("countLine", size_of="argv"), Each("argv", "argumentLine")], joined=True),
    "waited": Sequence(
        "The events from the pin to the start: the pin, the pause before the kill, the signal, the waits on "
        "the pin, the polls that found the process, each followed by a pause: first those spent watching the "
        "pin (Linux: the pause, then watch), then the others; the poll that ends the wait, the start of path. An empty pin, victim or "
        "path leaves its event out.",
        [("pin", "text", ""), ("victim", "text", ""), ("awaited", "list", ()), ("pollsWithWatch", "count", 0),
         ("pollsWithPause", "count", 0), ("finalPoll", "flag", True), ("path", "text", "")],
        [Once("pinned", value="pin", when="pin"), Once("kPause"), Once("killed", value="victim", when="victim"),
         Each("awaited"), Times("pollsWithWatch", ["kPoll", "kPause", "kWatch"]), Times("pollsWithPause", ["kPoll", "kPause"]),
         Once("kPoll", when="finalPoll"), Once("started", value="path", when="path")]),
}


def form(name):
    """The form of name, the vocabulary's or a message's."""
    return FORMS[name] if name in FORMS else messages.FORMS[name]


WORDS = {name: messages.message(f) for name, f in FORMS.items()}
WORDS.update({name: [WORDS[n] if isinstance(n, str) else WORDS[n[0]](*n[1:]) for n in names]
              for name, names in LISTS.items()})


def _word(name, *values):
    word = messages.message(form(name))
    return word(*values) if values else word


def play(sequence, **values):
    """The texts of sequence for the fields values gives, the others at
    their defaults."""
    run = {name: values.pop(name, default) for name, _, default in sequence.fields}
    assert not values, f"no such fields: {sorted(values)}"
    out = []
    for step in sequence.steps:
        if isinstance(step, Once):
            if step.when is None or run[step.when]:
                args = [run[step.value]] if step.value else [str(len(run[step.size_of]))] if step.size_of else []
                out.append(_word(step.form, *args))
        elif isinstance(step, Each):
            items = run[step.field]
            out += list(items) if step.form is None else [_word(step.form, str(k), t) for k, t in enumerate(items)]
        else:
            out += [_word(f) for f in step.forms] * run[step.field]
    return "".join(out) if sequence.joined else out


def header(argv):
    """argv as texts: what the relauncher writes first."""
    return play(SEQUENCES["header"], argv=argv)


def waited(**fields):
    return play(SEQUENCES["waited"], **fields)


def compared(events):
    """The events that both systems record, in order."""
    return [e for e in events if e.split(" ", 1)[0] in COMPARED]
