#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The commit hooks of scripts/hooks/ take or refuse a commit as they say.

    check_hooks.py SOURCE_DIR

Each case commits in a scratch repository that holds the hooks and what
they use: what is staged (and what the work tree holds after), and the
message; the commit must be made or refused, with the words expected.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

GOOD = "int main() { return 0; }\n"
BAD = "int  main( ){return 0;}\n"
SUBJECT72 = "Src: " + "x" * 67

# name, staged files, work tree afterwards, message, committed, words the output must hold
CASES = [
    ("a formatted source, a subject of 72", {"src/a.cpp": GOOD}, {}, SUBJECT72 + "\n\nWhy.\n", True, ""),
    ("an unformatted source", {"src/a.cpp": BAD}, {}, "Src: a\n", False, "src/a.cpp"),
    ("unformatted when staged, formatted after", {"src/a.cpp": BAD}, {"src/a.cpp": GOOD}, "Src: a\n", False, "src/a.cpp"),
    ("formatted when staged, unformatted after", {"src/a.cpp": GOOD}, {"src/a.cpp": BAD}, "Src: a\n", True, ""),
    ("an unformatted header under tests", {"tests/harness/b.hpp": BAD}, {}, "Tests: b\n", False, "tests/harness/b.hpp"),
    ("an unformatted file outside the sources", {"tools/c.cpp": BAD}, {}, "Tools: c\n", True, ""),
    ("trailing whitespace", {"README.md": "text \n"}, {}, "Docs: a\n", False, "trailing whitespace"),
    ("a shell script that does not parse", {"scripts/x.sh": "if true; then\n"}, {}, "Scripts: x\n", False, "scripts/x.sh"),
    ("a Python file that does not parse", {"tests/docs/y.py": "def f(:\n"}, {}, "Tests: y\n", False, "tests/docs/y.py"),
    ("a subject of 73", {"README.md": "text\n"}, {}, SUBJECT72 + "x\n", False, "73 characters"),
    ("72 characters, more bytes", {"README.md": "text\n"}, {}, "Docs: " + "命" * 66 + "\n", True, ""),
    ("a subject with a full stop", {"README.md": "text\n"}, {}, "Docs: a.\n", False, "full stop"),
    ("a body right under the subject", {"README.md": "text\n"}, {}, "Docs: a\nWhy.\n", False, "blank line"),
]


def git(repo, *args, env, check=True):
    return subprocess.run(["git", "-C", str(repo), *args], env=env, capture_output=True, text=True, check=check)


def write(repo, files):
    for name, text in files.items():
        path = repo / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def main():
    source = Path(sys.argv[1])
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        repo = Path(scratch) / "repo"
        home = Path(scratch) / "home"
        home.mkdir()
        # Git's own variables (GIT_DIR, GIT_INDEX_FILE, as a hook of the
        # caller's exports) would point every command at the caller's
        # repository.
        env = {
            **{k: v for k, v in os.environ.items() if not k.startswith("GIT_")},
            "HOME": str(home),
            # Git reads a global configuration from here too.
            "XDG_CONFIG_HOME": str(home / ".config"),
            # The hook counts characters whatever the locale of the commit.
            "LC_ALL": "C",
            "GIT_CONFIG_NOSYSTEM": "1",
            "GIT_AUTHOR_NAME": "t",
            "GIT_AUTHOR_EMAIL": "t@example.invalid",
            "GIT_COMMITTER_NAME": "t",
            "GIT_COMMITTER_EMAIL": "t@example.invalid",
        }
        repo.mkdir()
        for name in (".clang-format", "scripts/format.sh", "scripts/compile_db.py"):
            (repo / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(source / name, repo / name)
        shutil.copytree(source / "scripts/hooks", repo / "scripts/hooks")
        git(repo, "init", "-q", env=env)
        git(repo, "config", "core.hooksPath", "scripts/hooks", env=env)
        git(repo, "add", "-A", env=env)
        git(repo, "commit", "-q", "--no-verify", "-m", "Base", env=env)
        base = git(repo, "rev-parse", "HEAD", env=env).stdout.strip()
        for name, staged, after, message, committed, words in CASES:
            git(repo, "reset", "-q", "--hard", base, env=env)
            git(repo, "clean", "-qfdx", env=env)
            write(repo, staged)
            git(repo, "add", "-A", env=env)
            write(repo, after)
            (Path(scratch) / "message").write_text(message, encoding="utf-8")
            done = git(repo, "commit", "-q", "--cleanup=strip", "-F", str(Path(scratch) / "message"), env=env, check=False)
            head = git(repo, "rev-parse", "HEAD", env=env).stdout.strip()
            output = done.stdout + done.stderr
            problems = []
            if committed != (done.returncode == 0) or committed != (head != base):
                problems.append(f"{'refused' if head == base else 'committed'}, status {done.returncode}")
            if words not in output:
                problems.append(f"the output does not say {words!r}")
            if problems:
                failures += 1
                print(f"{name}: {'; '.join(problems)}\n{output}")
    print(f"{len(CASES) - failures} of {len(CASES)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
