# SPDX-License-Identifier: MIT
"""Reads what a loader needs from a Mach-O executable: the slice of a
universal file for one architecture, its segments, the entry of LC_MAIN,
and every pointer the loader writes: rebases and binds from LC_DYLD_INFO
(eager and lazy alike), or the chains of LC_DYLD_CHAINED_FIXUPS."""
import struct

CPU_TYPES = {"x86_64": 0x01000007, "arm64": 0x0100000C}
FAT_MAGIC = 0xCAFEBABE
MH_MAGIC_64 = 0xFEEDFACF
MH_EXECUTE = 2

LC_SEGMENT_64 = 0x19
LC_DYLD_INFO = 0x22
LC_DYLD_INFO_ONLY = 0x80000022
LC_MAIN = 0x80000028
LC_DYLD_CHAINED_FIXUPS = 0x80000034
LC_LOAD_DYLIB = 0x0C

# Section types (<mach-o/loader.h>) that make the loader run code or set up
# more than the segments hold.
S_MOD_INIT_FUNC_POINTERS, S_MOD_TERM_FUNC_POINTERS, S_INIT_FUNC_OFFSETS = 0x9, 0xA, 0x16
S_THREAD_LOCAL_REGULAR, S_THREAD_LOCAL_INIT_FUNCTION_POINTERS = 0x11, 0x15


class MachOError(Exception):
    pass


class Segment:
    def __init__(self, name, vmaddr, vmsize, fileoff, filesize, initprot):
        self.name, self.vmaddr, self.vmsize = name, vmaddr, vmsize
        self.fileoff, self.filesize, self.initprot = fileoff, filesize, initprot


class Bind:
    """A pointer at address (unslid) to be set to symbol + addend; lazy or not."""

    def __init__(self, address, symbol, addend, lazy):
        self.address, self.symbol, self.addend, self.lazy = address, symbol, addend, lazy


class Image:
    def __init__(self):
        self.arch = None
        self.data = b""  # the slice alone
        self.segments = []
        self.entry = None  # unslid address of main
        self.stack_size = 0
        self.rebases = []  # unslid addresses of pointers that hold unslid addresses
        self.chained_rebases = []  # (address, unslid target)
        self.binds = []
        self.dylibs = []
        self.init_pointers = []  # unslid addresses of __mod_init_func's pointers, in order
        self.init_offsets = []  # __init_offsets: offsets of initialisers from the image's start


def _leb(data, at):
    """A LEB128 number's bits, where it ends, and its width in bits."""
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at, shift


def uleb(data, at):
    value, at, _ = _leb(data, at)
    return value, at


def sleb(data, at):
    value, at, width = _leb(data, at)
    if value >> (width - 1) & 1:  # the sign bit of the last byte
        value -= 1 << width
    return value, at


def cstring(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode(), end + 1


def slice_for(data, arch):
    """The thin Mach-O of arch, from a thin or a universal file."""
    (magic,) = struct.unpack_from(">I", data, 0)
    want = CPU_TYPES[arch]
    if magic == FAT_MAGIC:
        (count,) = struct.unpack_from(">I", data, 4)
        for k in range(count):
            cputype, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * k)
            if cputype == want:
                return data[offset:offset + size]
        raise MachOError(f"no {arch} slice")
    if struct.unpack_from("<I", data, 0)[0] != MH_MAGIC_64:
        raise MachOError("not a 64-bit Mach-O file")
    if struct.unpack_from("<i", data, 4)[0] != want:
        raise MachOError(f"not an {arch} Mach-O file")
    return data


def _section(image, data, at):
    """What the loader runs from one section: initialisers; anything else
    that runs code or needs set-up is refused, by name."""
    sectname = data[at:at + 16].rstrip(b"\0").decode()
    addr, size, offset = struct.unpack_from("<QQI", data, at + 32)
    (flags,) = struct.unpack_from("<I", data, at + 64)
    kind = flags & 0xFF
    if kind == S_MOD_INIT_FUNC_POINTERS:
        image.init_pointers += [addr + 8 * k for k in range(size // 8)]
    elif kind == S_INIT_FUNC_OFFSETS:
        image.init_offsets += list(struct.unpack_from(f"<{size // 4}I", data, offset))
    elif kind == S_MOD_TERM_FUNC_POINTERS:
        raise MachOError(f"termination functions ({sectname}): not modelled")
    elif S_THREAD_LOCAL_REGULAR <= kind <= S_THREAD_LOCAL_INIT_FUNCTION_POINTERS:
        raise MachOError(f"thread-local variables ({sectname}): not modelled")


def load_commands(data):
    """Each load command of a slice, as (cmd, its offset, its size), and the
    size of them all from the header."""
    _, _, _, _, ncmds, sizeofcmds, _, _ = struct.unpack_from("<IiiIIIII", data, 0)
    at, found = 32, []
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, at)
        found.append((cmd, at, size))
        at += size
    return found, sizeofcmds


def load(path, arch):
    with open(path, "rb") as f:
        data = slice_for(f.read(), arch)
    image = Image()
    image.arch, image.data = arch, data
    (filetype,) = struct.unpack_from("<I", data, 12)
    if filetype != MH_EXECUTE:
        raise MachOError("not an executable")
    dyld_info = chained = None
    entryoff = None
    for cmd, at, _ in load_commands(data)[0]:
        if cmd == LC_SEGMENT_64:
            name = data[at + 8:at + 24].rstrip(b"\0").decode()
            vmaddr, vmsize, fileoff, filesize, _, initprot = struct.unpack_from("<QQQQii", data, at + 24)
            image.segments.append(Segment(name, vmaddr, vmsize, fileoff, filesize, initprot))
            (nsects,) = struct.unpack_from("<I", data, at + 64)
            for k in range(nsects):
                _section(image, data, at + 72 + 80 * k)
        elif cmd in (LC_DYLD_INFO, LC_DYLD_INFO_ONLY):
            dyld_info = struct.unpack_from("<10I", data, at + 8)
        elif cmd == LC_DYLD_CHAINED_FIXUPS:
            chained = struct.unpack_from("<II", data, at + 8)
        elif cmd == LC_MAIN:
            entryoff, image.stack_size = struct.unpack_from("<QQ", data, at + 8)
        elif cmd == LC_LOAD_DYLIB:
            (name_at,) = struct.unpack_from("<I", data, at + 8)
            image.dylibs.append(cstring(data, at + name_at)[0])
    if entryoff is None:
        raise MachOError("no LC_MAIN")
    text = next(s for s in image.segments if s.fileoff == 0 and s.filesize > 0)
    image.entry = text.vmaddr + entryoff
    if dyld_info:
        rebase_off, rebase_size, bind_off, bind_size, weak_off, weak_size, lazy_off, lazy_size = dyld_info[:8]
        image.rebases = _rebases(image, data[rebase_off:rebase_off + rebase_size])
        image.binds = _binds(image, data[bind_off:bind_off + bind_size], lazy=False)
        image.binds += _binds(image, data[lazy_off:lazy_off + lazy_size], lazy=True)
        if weak_size:
            raise MachOError("weak binds: not modelled")
    if chained:
        _chained(image, data[chained[0]:chained[0] + chained[1]])
    return image


def _rebases(image, ops):
    out, at, address = [], 0, 0
    while at < len(ops):
        op, imm = ops[at] & 0xF0, ops[at] & 0x0F
        at += 1
        if op == 0x00:  # DONE
            break
        if op == 0x10:  # SET_TYPE_IMM
            if imm != 1:
                raise MachOError(f"rebase type {imm}: not modelled")
        elif op == 0x20:  # SET_SEGMENT_AND_OFFSET_ULEB
            offset, at = uleb(ops, at)
            address = image.segments[imm].vmaddr + offset
        elif op == 0x30:  # ADD_ADDR_ULEB
            step, at = uleb(ops, at)
            address += step
        elif op == 0x40:  # ADD_ADDR_IMM_SCALED
            address += imm * 8
        elif op == 0x50:  # DO_REBASE_IMM_TIMES
            for _ in range(imm):
                out.append(address)
                address += 8
        elif op == 0x60:  # DO_REBASE_ULEB_TIMES
            count, at = uleb(ops, at)
            for _ in range(count):
                out.append(address)
                address += 8
        elif op == 0x70:  # DO_REBASE_ADD_ADDR_ULEB
            step, at = uleb(ops, at)
            out.append(address)
            address += 8 + step
        elif op == 0x80:  # DO_REBASE_ULEB_TIMES_SKIPPING_ULEB
            count, at = uleb(ops, at)
            skip, at = uleb(ops, at)
            for _ in range(count):
                out.append(address)
                address += 8 + skip
        else:
            raise MachOError(f"rebase opcode {op:#x}")
    return out


def _binds(image, ops, lazy):
    out, at, address, symbol, addend = [], 0, 0, None, 0

    def bind():
        out.append(Bind(address, symbol, addend, lazy))

    while at < len(ops):
        op, imm = ops[at] & 0xF0, ops[at] & 0x0F
        at += 1
        if op == 0x00:  # DONE; in the lazy stream it only ends one entry
            if not lazy:
                break
        elif op == 0x10:  # SET_DYLIB_ORDINAL_IMM
            pass
        elif op == 0x20:  # SET_DYLIB_ORDINAL_ULEB
            _, at = uleb(ops, at)
        elif op == 0x30:  # SET_DYLIB_SPECIAL_IMM
            pass
        elif op == 0x40:  # SET_SYMBOL_TRAILING_FLAGS_IMM
            symbol, at = cstring(ops, at)
        elif op == 0x50:  # SET_TYPE_IMM
            if imm != 1:
                raise MachOError(f"bind type {imm}: not modelled")
        elif op == 0x60:  # SET_ADDEND_SLEB
            addend, at = sleb(ops, at)
        elif op == 0x70:  # SET_SEGMENT_AND_OFFSET_ULEB
            offset, at = uleb(ops, at)
            address = image.segments[imm].vmaddr + offset
        elif op == 0x80:  # ADD_ADDR_ULEB
            step, at = uleb(ops, at)
            address = (address + step) & (2**64 - 1)
        elif op == 0x90:  # DO_BIND
            bind()
            address += 8
        elif op == 0xA0:  # DO_BIND_ADD_ADDR_ULEB
            step, at = uleb(ops, at)
            bind()
            address = (address + 8 + step) & (2**64 - 1)
        elif op == 0xB0:  # DO_BIND_ADD_ADDR_IMM_SCALED
            bind()
            address += 8 + imm * 8
        elif op == 0xC0:  # DO_BIND_ULEB_TIMES_SKIPPING_ULEB
            count, at = uleb(ops, at)
            skip, at = uleb(ops, at)
            for _ in range(count):
                bind()
                address += 8 + skip
        else:
            raise MachOError(f"bind opcode {op:#x}")
    return out


def _chained(image, blob):
    """The pointer formats a macOS executable uses: DYLD_CHAINED_PTR_64 and
    DYLD_CHAINED_PTR_64_OFFSET, with any of the three import formats."""
    _, starts_off, imports_off, symbols_off, count, imports_format, _ = struct.unpack_from("<7I", blob, 0)
    names = []
    for k in range(count):
        if imports_format == 1:
            (word,) = struct.unpack_from("<I", blob, imports_off + 4 * k)
            names.append((word >> 9, 0))
        elif imports_format == 2:
            word, addend = struct.unpack_from("<Ii", blob, imports_off + 8 * k)
            names.append((word >> 9, addend))
        elif imports_format == 3:
            word, addend = struct.unpack_from("<Qq", blob, imports_off + 16 * k)
            names.append((word >> 32, addend))
        else:
            raise MachOError(f"chained import format {imports_format}")
    imports = [(cstring(blob, symbols_off + off)[0], addend) for off, addend in names]
    base = next(s for s in image.segments if s.fileoff == 0 and s.filesize > 0).vmaddr
    (seg_count,) = struct.unpack_from("<I", blob, starts_off)
    for k in range(seg_count):
        (info_off,) = struct.unpack_from("<I", blob, starts_off + 4 + 4 * k)
        if info_off == 0:
            continue
        at = starts_off + info_off
        _, page_size, fmt, seg_offset, _, page_count = struct.unpack_from("<IHHQIH", blob, at)
        if fmt not in (2, 6):
            raise MachOError(f"chained pointer format {fmt}: not modelled")
        starts = struct.unpack_from(f"<{page_count}H", blob, at + 22)
        segment = image.segments[k]
        for page, start in enumerate(starts):
            if start == 0xFFFF:
                continue
            within = page * page_size + start  # from the segment's start, in memory and in the file
            while True:
                (raw,) = struct.unpack_from("<Q", image.data, segment.fileoff + within)
                address = base + seg_offset + within
                nxt = (raw >> 51) & 0xFFF
                if raw >> 63:
                    symbol, addend = imports[raw & 0xFFFFFF]
                    image.binds.append(Bind(address, symbol, addend + ((raw >> 24) & 0xFF), False))
                else:
                    target = raw & 0xFFFFFFFFF
                    if fmt == 6:
                        target += base
                    image.chained_rebases.append((address, target | (((raw >> 36) & 0xFF) << 56)))
                if nxt == 0:
                    break
                within += nxt * 4
