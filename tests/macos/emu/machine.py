# SPDX-License-Identifier: MIT
"""Runs one slice of a macOS executable on unicorn, as the macOS loader
would start it (its initialisers, main, the exit handlers), with every
imported symbol answered by a model (darwin.py).

Each import is bound to a trampoline of its own, one `ret`: a code hook on
the trampolines calls the model before the `ret` returns to the caller."""
import struct

import unicorn as uc
from unicorn import arm64_const as a64
from unicorn import x86_const as x86

from . import macho
from .errors import Ended, RunFailed

PAGE = 0x1000  # unicorn maps 4 KiB pages; arm64 segments are 16 KiB aligned anyway
SLIDE = 0x2000000  # not 0, so that a pointer the loader failed to rebase shows
TRAMPOLINES = 0x7F0000000000
MODEL_AREA = 0x7F0000100000  # the model's own static data (errno, environ, strings)
MODEL_SIZE = 0x100000
HEAP = 0x600000000000
HEAP_SIZE = 0x4000000
STACK_TOP = 0x7FF800000000
STACK_SIZE = 0x800000  # 8 MiB, macOS's default for the main thread
RET = {"x86_64": b"\xc3", "arm64": b"\xc0\x03\x5f\xd6"}
MAIN_RETURNED = "<main returned>"
CALL_RETURNED = "<returned to the loader>"  # from an initialiser or an exit handler


def _round_up(value, to):
    return (value + to - 1) // to * to


def _prot(initprot):
    p = 0
    if initprot & 1:
        p |= uc.UC_PROT_READ
    if initprot & 2:
        p |= uc.UC_PROT_WRITE
    if initprot & 4:
        p |= uc.UC_PROT_EXEC
    return p


class Machine:
    def __init__(self, binary, arch, model):
        self.arch = arch
        self.image = macho.load(binary, arch)
        self.model = model
        self.failure = None
        self.ended = None
        self._current = "the loader"
        if arch == "x86_64":
            self.uc = uc.Uc(uc.UC_ARCH_X86, uc.UC_MODE_64)
        else:
            self.uc = uc.Uc(uc.UC_ARCH_ARM64, uc.UC_MODE_ARM)
        self._static_next = MODEL_AREA
        self._map_image()
        self.uc.mem_map(MODEL_AREA, MODEL_SIZE, uc.UC_PROT_READ | uc.UC_PROT_WRITE)
        self.uc.mem_map(HEAP, HEAP_SIZE, uc.UC_PROT_READ | uc.UC_PROT_WRITE)
        self.uc.mem_map(STACK_TOP - STACK_SIZE, STACK_SIZE, uc.UC_PROT_READ | uc.UC_PROT_WRITE)
        self.heap = (HEAP, HEAP_SIZE)
        model.attach(self)
        self.imports = []  # trampoline index -> name
        self._bind()
        self.uc.hook_add(uc.UC_HOOK_CODE, self._on_trampoline, begin=TRAMPOLINES,
                         end=TRAMPOLINES + 16 * len(self.imports) - 1)
        self.uc.hook_add(uc.UC_HOOK_MEM_UNMAPPED | uc.UC_HOOK_MEM_PROT, self._on_bad_access)

    # Loading

    def _map_image(self):
        for seg in self.image.segments:
            if seg.vmsize == 0 or seg.initprot == 0:
                continue  # __PAGEZERO stays unmapped: a null pointer faults
            start = seg.vmaddr + SLIDE
            size = _round_up(seg.vmsize, PAGE)
            self.uc.mem_map(start, size, _prot(seg.initprot))
            self.uc.mem_write(start, self.image.data[seg.fileoff:seg.fileoff + seg.filesize])
        for address in self.image.rebases:
            (value,) = struct.unpack("<Q", self.uc.mem_read(address + SLIDE, 8))
            self.uc.mem_write(address + SLIDE, struct.pack("<Q", value + SLIDE))
        for address, target in self.image.chained_rebases:
            self.uc.mem_write(address + SLIDE, struct.pack("<Q", target + SLIDE))

    def _bind(self):
        names = {}
        for b in self.image.binds:
            name = b.symbol[1:] if b.symbol.startswith("_") else b.symbol
            name = name.split("$")[0]  # x86_64 variants: select$1050 is select
            if self.model.is_data(name):
                value = self.model.data_address(name)
            else:
                if name not in names:
                    names[name] = len(self.imports)
                    self.imports.append(name)
                value = TRAMPOLINES + 16 * names[name]
            self.uc.mem_write(b.address + SLIDE, struct.pack("<Q", value + b.addend))
        self.imports += [MAIN_RETURNED, CALL_RETURNED]
        self.uc.mem_map(TRAMPOLINES, _round_up(16 * len(self.imports), PAGE), uc.UC_PROT_READ | uc.UC_PROT_EXEC)
        for k in range(len(self.imports)):
            self.uc.mem_write(TRAMPOLINES + 16 * k, RET[self.arch])

    # Memory, for the model

    def static(self, data):
        """Places bytes in the model's area for the whole run; their address."""
        address = _round_up(self._static_next, 16)
        if address + len(data) > MODEL_AREA + MODEL_SIZE:
            raise RunFailed("the model's static area is full")
        self.uc.mem_write(address, bytes(data))
        self._static_next = address + len(data)
        return address

    def read(self, address, size):
        if size == 0:
            return b""
        try:
            return bytes(self.uc.mem_read(address, size))
        except uc.UcError:
            raise RunFailed(f"the program passed unmapped memory {address:#x}+{size} to {self._current}")

    def write(self, address, data):
        try:
            self.uc.mem_write(address, bytes(data))
        except uc.UcError:
            raise RunFailed(f"the program passed unmapped memory {address:#x} to {self._current}")

    def u32(self, address):
        return struct.unpack("<I", self.read(address, 4))[0]

    def u64(self, address):
        return struct.unpack("<Q", self.read(address, 8))[0]

    def put_u32(self, address, value):
        self.write(address, struct.pack("<I", value & 0xFFFFFFFF))

    def put_u64(self, address, value):
        self.write(address, struct.pack("<Q", value & 0xFFFFFFFFFFFFFFFF))

    def cstr(self, address, limit=1 << 20):
        out = bytearray()
        while len(out) < limit:
            at = address + len(out)
            chunk = self.read(at, 0x1000 - at % 0x1000)  # never past the page: the next may be unmapped
            end = chunk.find(b"\0")
            if end >= 0:
                out += chunk[:end]
                return bytes(out)
            out += chunk
        raise RunFailed(f"no end to the string at {address:#x}")

    # Calls

    def _arg_regs(self):
        if self.arch == "x86_64":
            return [x86.UC_X86_REG_RDI, x86.UC_X86_REG_RSI, x86.UC_X86_REG_RDX,
                    x86.UC_X86_REG_RCX, x86.UC_X86_REG_R8, x86.UC_X86_REG_R9]
        return [a64.UC_ARM64_REG_X0 + k for k in range(8)]

    def args(self, count, variadic_from=None):
        """The call's integer arguments. On arm64 macOS passes the variadic
        ones on the stack, 8 bytes each."""
        regs = self._arg_regs()
        values = []
        if self.arch == "x86_64":
            sp = self.uc.reg_read(x86.UC_X86_REG_RSP) + 8  # past the return address
        else:
            sp = self.uc.reg_read(a64.UC_ARM64_REG_SP)
        stacked = 0
        for k in range(count):
            on_stack = (self.arch == "arm64" and variadic_from is not None and k >= variadic_from) or k >= len(regs)
            if on_stack:
                values.append(self.u64(sp + 8 * stacked))
                stacked += 1
            else:
                values.append(self.uc.reg_read(regs[k]))
        return values

    def _set_return(self, value):
        reg = x86.UC_X86_REG_RAX if self.arch == "x86_64" else a64.UC_ARM64_REG_X0
        self.uc.reg_write(reg, value & 0xFFFFFFFFFFFFFFFF)

    def _on_trampoline(self, _uc, address, _size, _data):
        name = self.imports[(address - TRAMPOLINES) // 16]
        self._current = name
        try:
            if name == MAIN_RETURNED:
                reg = x86.UC_X86_REG_RAX if self.arch == "x86_64" else a64.UC_ARM64_REG_X0
                # dyld passes main's result to exit, which runs the exit handlers
                raise Ended(status=self.uc.reg_read(reg) & 0xFF, exiting=True)
            if name == CALL_RETURNED:
                self._returned = True
                self.uc.emu_stop()
                return
            self._set_return(self.model.call(name))
        except (Ended, RunFailed) as stop:
            self._stop(stop)
        except Exception as error:  # a fault of the model itself: loud, with the call
            self._stop(RunFailed(f"{name}: the model raised {error!r}"))

    def _stop(self, reason):
        if isinstance(reason, Ended):
            self.ended = reason
        elif self.failure is None:
            self.failure = reason
        self.uc.emu_stop()

    def _on_bad_access(self, _uc, access, address, size, _value, _data):
        kind = {uc.UC_MEM_READ_UNMAPPED: "read of", uc.UC_MEM_WRITE_UNMAPPED: "write to",
                uc.UC_MEM_FETCH_UNMAPPED: "jump to", uc.UC_MEM_WRITE_PROT: "write to read-only",
                uc.UC_MEM_FETCH_PROT: "jump to non-executable", uc.UC_MEM_READ_PROT: "read of unreadable"}
        pc = self.pc()
        self.failure = RunFailed(f"{kind.get(access, 'access to')} {address:#x} ({size} bytes) at pc {pc:#x}"
                                 f"{self._where(pc)}")
        return False

    def pc(self):
        return self.uc.reg_read(x86.UC_X86_REG_RIP if self.arch == "x86_64" else a64.UC_ARM64_REG_PC)

    def _where(self, pc):
        if TRAMPOLINES <= pc < TRAMPOLINES + 16 * len(self.imports):
            return f" (in {self.imports[(pc - TRAMPOLINES) // 16]})"
        return f" (image offset {pc - SLIDE:#x})"

    # The start

    def _stack(self, argv, envp, apple):
        """The kernel's layout: strings at the top; below them argc, argv,
        NULL, envp, NULL, apple, NULL; main is called with (argc, argv, envp, apple)."""
        strings = bytearray()
        offsets = []
        for s in argv + envp + apple:
            offsets.append(len(strings))
            strings += s + b"\0"
        top = STACK_TOP - 16
        strings_at = (top - len(strings)) & ~0xF
        self.uc.mem_write(strings_at, bytes(strings))
        pointers = [strings_at + o for o in offsets]
        na, ne = len(argv), len(envp)
        words = [na] + pointers[:na] + [0] + pointers[na:na + ne] + [0] + pointers[na + ne:] + [0]
        frame = (strings_at - 8 * len(words)) & ~0xF
        self.uc.mem_write(frame, b"".join(struct.pack("<Q", w) for w in words))
        argv_at = frame + 8
        envp_at = argv_at + 8 * (na + 1)
        apple_at = envp_at + 8 * (ne + 1)
        return frame, argv_at, envp_at, apple_at

    def initialisers(self):
        """What dyld runs before main, in order: the pointers of
        __mod_init_func as the fix-ups left them, then __init_offsets'
        offsets from the image's start."""
        text = next(s for s in self.image.segments if s.fileoff == 0 and s.filesize > 0)
        found = [struct.unpack("<Q", self.uc.mem_read(a + SLIDE, 8))[0] for a in self.image.init_pointers]
        return found + [text.vmaddr + SLIDE + off for off in self.image.init_offsets]

    def _program_vars(self, argc, argv_at, envp_at, apple_at):
        """dyld's ProgramVars, the initialisers' fifth argument: the image's
        header, then pointers to argc, argv, environ and the program's name."""
        text = next(s for s in self.image.segments if s.fileoff == 0 and s.filesize > 0)
        cells = self.static(struct.pack("<QQQ", argc, argv_at, self.u64(argv_at) if argc else 0))
        environ_at = self.model.data_address("environ")
        return self.static(struct.pack("<5Q", text.vmaddr + SLIDE, cells, cells + 8, environ_at, cells + 16))

    def _call(self, address, args, sp, back, timeout_s):
        """Runs the program's code at address with args until it returns
        to the trampoline back or the program ends; the end, or None."""
        self.ended, self._returned = None, False
        returned = TRAMPOLINES + 16 * self.imports.index(back)
        for reg, value in zip(self._arg_regs(), args):
            self.uc.reg_write(reg, value)
        if self.arch == "x86_64":
            sp -= 8  # the return address, as a call leaves it
            self.uc.mem_write(sp, struct.pack("<Q", returned))
            self.uc.reg_write(x86.UC_X86_REG_RSP, sp)
        else:
            self.uc.reg_write(a64.UC_ARM64_REG_SP, sp)
            self.uc.reg_write(a64.UC_ARM64_REG_LR, returned)
            # FP and SIMD are used freely by compiled code.
            self.uc.reg_write(a64.UC_ARM64_REG_CPACR_EL1, 0x300000)
        try:
            self.uc.emu_start(address, 0, timeout=timeout_s * 1000000)
        except uc.UcError as error:
            if self.failure is None:
                self.failure = RunFailed(f"{error} at pc {self.pc():#x}{self._where(self.pc())}")
        if self.failure is not None:
            raise self.failure
        if self.ended is None and not self._returned:
            raise RunFailed(f"stopped at pc {self.pc():#x} without ending: more than {timeout_s} s")
        return self.ended

    def run(self, argv, envp, apple, timeout_s=60):
        """As dyld and libSystem start a program: the initialisers, main,
        and, when it ends by exit or by returning, the exit handlers that
        atexit and __cxa_atexit registered, the last registered first."""
        sp, argv_at, envp_at, apple_at = self._stack(argv, envp, apple)
        self.model.start(envp_at)
        args = [len(argv), argv_at, envp_at, apple_at]
        end = None
        vars_at = self._program_vars(*args)
        for address in self.initialisers():
            end = self._call(address, args + [vars_at], sp, CALL_RETURNED, timeout_s)
            if end is not None:
                break
        if end is None:
            end = self._call(self.image.entry + SLIDE, args, sp, MAIN_RETURNED, timeout_s)
        while end.exiting and self.model.exit_handlers:
            func, arg = self.model.exit_handlers.pop()
            end = self._call(func, [arg], sp, CALL_RETURNED, timeout_s) or end
        return end
