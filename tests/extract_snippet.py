#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the one C code block (fenced as ```c) of a Markdown file to each file named.

    extract_snippet.py docs/embedding.md OUTPUT...
"""

import re
import sys


def main():
    markdown, outputs = sys.argv[1], sys.argv[2:]
    with open(markdown, encoding="utf-8") as f:
        blocks = re.findall(r"^```c\n(.*?)^```$", f.read(), flags=re.MULTILINE | re.DOTALL)
    if len(blocks) != 1:
        sys.exit(f"{markdown}: {len(blocks)} blocks fenced as ```c, expected one")
    for output in outputs:
        with open(output, "w", encoding="utf-8") as f:
            f.write(blocks[0])


if __name__ == "__main__":
    main()
