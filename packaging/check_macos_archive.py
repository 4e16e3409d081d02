#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Installs the macOS build with --strip and packages it with CPack, as a
Mac user would, and checks that the build's binary and both copies are
exactly the file as it was signed (the codesign stand-in records its
SHA-256 when it signs), and that the release archive has its name, exactly
the files it should, each the same bytes as its source, and a signing note
that explains exactly the entitlements the binary is signed with; every
relative link of its documents stays inside it."""
import argparse
import hashlib
import plistlib
import re
import shutil
import subprocess
import sys
import tarfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "docs"))
import check_links  # noqa: E402


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(map(str, command))} failed:\n{done.stdout}{done.stderr}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cmake", required=True)
    p.add_argument("--cpack", required=True)
    p.add_argument("--build", required=True, type=Path)
    p.add_argument("--binary", required=True, type=Path, help="the relauncher in the build folder")
    p.add_argument("--signed", required=True, type=Path, help="the digest the stand-in wrote at signing")
    p.add_argument("--companion", required=True, type=Path, help="relauncher-open in the build folder")
    p.add_argument("--companion-signed", required=True, type=Path, help="its digest at signing")
    p.add_argument("--archive", required=True, help="the archive's file name, without .tar.gz")
    p.add_argument("--entitlements", required=True, type=Path)
    p.add_argument("--docs", nargs="+", default=[], type=Path, help="the other files of share/doc/relauncher/")
    p.add_argument("--manual", required=True, type=Path)
    args = p.parse_args()

    signed = args.signed.read_text(encoding="utf-8").strip()
    problems = []
    if sha256(args.binary.read_bytes()) != signed:
        problems.append(f"{args.binary} was changed after it was signed")

    scratch = args.build / "archive-check"
    shutil.rmtree(scratch, ignore_errors=True)
    companion_signed = args.companion_signed.read_text(encoding="utf-8").strip()
    if sha256(args.companion.read_bytes()) != companion_signed:
        problems.append(f"{args.companion} was changed after it was signed")
    run(args.cmake, "--install", args.build, "--strip", "--prefix", scratch / "install")
    installed = scratch / "install/bin/relauncher"
    if sha256(installed.read_bytes()) != signed:
        problems.append(f"cmake --install --strip: {installed} is not the binary as signed")
    if sha256((scratch / "install/bin/relauncher-open").read_bytes()) != companion_signed:
        problems.append("cmake --install --strip: bin/relauncher-open is not the companion as signed")

    run(args.cpack, "--config", args.build / "CPackConfig.cmake", "-B", scratch / "packages")
    made = sorted(f.name for f in (scratch / "packages").iterdir() if f.is_file())
    want = f"{args.archive}.tar.gz"
    if made != [want]:
        sys.exit("\n".join(problems + [f"cpack made {made}, want [{want!r}]"]))

    expected = {
        "bin/relauncher": None,  # compared with the digest at signing
        "bin/relauncher-open": None,  # likewise
        "share/doc/relauncher/relauncher.entitlements": args.entitlements.read_bytes(),
        "share/man/man1/relauncher.1": args.manual.read_bytes(),
        "share/doc/relauncher/SIGNING.md": None,  # read below
    }
    expected |= {f"share/doc/relauncher/{doc.name}": doc.read_bytes() for doc in args.docs}
    with tarfile.open(scratch / "packages" / want) as tar:
        members = {m.name.removeprefix(f"{args.archive}/"): m for m in tar.getmembers() if m.isfile()}
        outside = [m.name for m in tar.getmembers() if not m.name.startswith(f"{args.archive}/")]
        if outside:
            problems.append(f"outside the folder {args.archive}/: {outside}")
        if sorted(members) != sorted(expected):
            problems.append(f"archive holds {sorted(members)}, want {sorted(expected)}")
        contents = {name: tar.extractfile(m).read() for name, m in members.items()}

    for name, digest in (("bin/relauncher", signed), ("bin/relauncher-open", companion_signed)):
        binary = members.get(name)
        if binary is None:
            continue
        if sha256(contents[name]) != digest:
            problems.append(f"the archive's {name} is not the binary as signed")
        if binary.mode & 0o111 != 0o111:
            problems.append(f"the archive's {name} has mode {binary.mode:o}, not executable")
    for name, data in expected.items():
        if data is not None and name in contents and contents[name] != data:
            problems.append(f"the archive's {name} differs from its source")

    note = contents.get("share/doc/relauncher/SIGNING.md", b"").decode("utf-8")
    keys = set(plistlib.loads(args.entitlements.read_bytes()))
    explained = set(re.findall(r"^- `([^`]+)`: ", note, re.MULTILINE))
    if explained != keys:
        problems.append(f"the signing note explains the entitlements {sorted(explained)}, "
                        f"the binary is signed with {sorted(keys)}")

    # The guides and the note link only to what the archive holds.
    unpacked = scratch / "unpacked"
    with tarfile.open(scratch / "packages" / want) as tar:
        tar.extractall(unpacked, **({"filter": "data"} if hasattr(tarfile, "data_filter") else {}))
    problems += check_links.check(unpacked / args.archive, check_links.installed(unpacked / args.archive), inside=True)

    if problems:
        sys.exit("\n".join(problems))
    print(f"{want} and the install hold the binary as signed ({signed[:12]}), the other files as built")


main()
