#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads each slice of a macOS executable as codesign and the kernel will:
the layout codesign needs (__LINKEDIT last and reaching the end of the
file, a signature at its end, or room in the header for the load command
that codesign adds), and the linker's signature where there is one (the
arm64 slice must have one: Apple silicon runs no unsigned code): its
CodeDirectory's identifier, flags, executable segment, and the SHA-256 of
every page it covers.

  check_signature.py --binary FILE --arch A [--arch B] --signed arm64 --identifier NAME"""
import argparse
import hashlib
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emu import macho  # noqa: E402

LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE, CSMAGIC_CODEDIRECTORY = 0xFADE0CC0, 0xFADE0C02
CSSLOT_CODEDIRECTORY = 0
CS_HASHTYPE_SHA256 = 2
CS_ADHOC, CS_LINKER_SIGNED = 0x2, 0x20000
CS_EXECSEG_MAIN_BINARY = 0x1


def segments(data, commands):
    out = []
    for cmd, at, _ in commands:
        if cmd == macho.LC_SEGMENT_64:
            name = data[at + 8:at + 24].rstrip(b"\0").decode()
            _, _, fileoff, filesize = struct.unpack_from("<QQQQ", data, at + 24)
            (nsects,) = struct.unpack_from("<I", data, at + 64)
            sections = [struct.unpack_from("<QI", data, at + 72 + 80 * k + 40) for k in range(nsects)]
            out.append((name, fileoff, filesize, [off for size, off in sections if size and off]))
    return out


def layout(data, commands, sizeofcmds, signature):
    """What codesign needs to sign the slice in place."""
    problems = []
    segs = [s for s in segments(data, commands) if s[2] > 0]
    last = max(segs, key=lambda s: s[1])
    if last[0] != "__LINKEDIT":
        problems.append(f"the last segment in the file is {last[0]}, not __LINKEDIT")
    elif last[1] + last[2] != len(data):
        problems.append(f"__LINKEDIT ends at {last[1] + last[2]}, the file at {len(data)}")
    if signature is None:
        first = min(off for s in segs for off in s[3])
        if 32 + sizeofcmds + 16 > first:
            problems.append(f"no room for LC_CODE_SIGNATURE: the load commands end at {32 + sizeofcmds}, "
                            f"the first section starts at {first}")
    else:
        dataoff, datasize = signature
        if dataoff % 16 or dataoff + datasize != len(data):
            problems.append(f"the signature at {dataoff}+{datasize} is not 16-aligned at the end of the file")
    return problems


def code_directory(data, dataoff, datasize, want_identifier):
    """The CodeDirectory of the embedded signature, checked against the
    bytes before the signature. Big-endian throughout, as codesign writes it."""
    blob = data[dataoff:dataoff + datasize]
    magic, length, count = struct.unpack_from(">III", blob, 0)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE or length > datasize:
        return [f"no embedded signature (magic {magic:#x}, length {length})"]
    index = dict(struct.unpack_from(">II", blob, 12 + 8 * k) for k in range(count))
    if CSSLOT_CODEDIRECTORY not in index:
        return ["the signature has no CodeDirectory"]
    cd = blob[index[CSSLOT_CODEDIRECTORY]:]
    (magic, length, version, flags, hash_offset, ident_offset, n_special, n_code, code_limit, hash_size,
     hash_type, _platform, page_log2) = struct.unpack_from(">IIIIIIIIIBBBB", cd, 0)
    if magic != CSMAGIC_CODEDIRECTORY:
        return [f"the CodeDirectory's magic is {magic:#x}"]
    problems = []
    identifier = cd[ident_offset:cd.index(b"\0", ident_offset)].decode()
    if identifier != want_identifier:
        problems.append(f"identifier {identifier!r}, want {want_identifier!r}")
    if flags & (CS_ADHOC | CS_LINKER_SIGNED) != CS_ADHOC | CS_LINKER_SIGNED:
        problems.append(f"flags {flags:#x}: not an ad-hoc linker signature")
    if hash_type != CS_HASHTYPE_SHA256 or hash_size != 32:
        problems.append(f"hash type {hash_type}, size {hash_size}: not SHA-256")
    if code_limit != dataoff:
        problems.append(f"the code limit {code_limit} is not where the signature starts ({dataoff})")
    page = 1 << page_log2
    if n_code != (code_limit + page - 1) // page:
        problems.append(f"{n_code} page hashes for {code_limit} bytes in pages of {page}")
    bad = [k for k in range(n_code)
           if cd[hash_offset + 32 * k:hash_offset + 32 * (k + 1)]
           != hashlib.sha256(data[k * page:min((k + 1) * page, code_limit)]).digest()]
    if bad:
        problems.append(f"{len(bad)} of {n_code} page hashes differ, the first at page {bad[0]}")
    if version >= 0x20400:
        exec_base, exec_limit, exec_flags = struct.unpack_from(">QQQ", cd, 64)
        text = next((s for s in segments(data, macho.load_commands(data)[0]) if s[0] == "__TEXT"), None)
        if text is None or (exec_base, exec_limit) != (text[1], text[2]):
            problems.append(f"executable segment {exec_base}+{exec_limit} is not __TEXT")
        if not exec_flags & CS_EXECSEG_MAIN_BINARY:
            problems.append("the executable segment is not marked as the main binary's")
    return problems


def check_slice(data, arch, signed, identifier):
    commands, sizeofcmds = macho.load_commands(data)
    signature = next((struct.unpack_from("<II", data, at + 8) for cmd, at, _ in commands
                      if cmd == LC_CODE_SIGNATURE), None)
    problems = layout(data, commands, sizeofcmds, signature)
    if signature is not None:
        problems += code_directory(data, signature[0], signature[1], identifier)
    elif arch in signed:
        problems.append("no signature: Apple silicon runs no unsigned code")
    return problems


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", required=True)
    p.add_argument("--arch", action="append", required=True)
    p.add_argument("--signed", nargs="*", default=["arm64"], help="slices that must carry a signature")
    p.add_argument("--identifier", required=True)
    args = p.parse_args()
    with open(args.binary, "rb") as f:
        whole = f.read()
    failed = False
    for arch in args.arch:
        problems = check_slice(macho.slice_for(whole, arch), arch, args.signed, args.identifier)
        for problem in problems:
            print(f"{arch}: {problem}")
        failed = failed or bool(problems)
        if not problems:
            print(f"{arch}: ready for codesign" + (", its linker signature verified" if arch in args.signed else ""))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
