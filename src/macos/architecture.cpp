// SPDX-License-Identifier: MIT
// macOS: whether we run translated is sysctl.proc_translated, which a Mac
// without Rosetta does not have; the old process's is P_TRANSLATED in its
// entry of the process table, read by the pin.

#include "architecture.hpp"

#include <cerrno>
#include <mach/machine.h>
#include <sys/sysctl.h>

namespace {

enum class Translation { native, translated, none };

Translation ourTranslation() {
    int translated = 0;
    size_t size = sizeof translated;
    if (sysctlbyname("sysctl.proc_translated", &translated, &size, nullptr, 0) != 0) {
        return Translation::none;  // ENOENT: an Intel Mac; any other failure: leave the choice to the system
    }
    return translated != 0 ? Translation::translated : Translation::native;
}

}  // namespace

Architecture architectureToKeep(const PinnedProcess& old) {
    if (old.startTime() == 0) return Architecture::systemChoice;  // not seen: a plain kill, or nothing pinned
    switch (ourTranslation()) {
        case Translation::translated: return old.translated() ? Architecture::systemChoice : Architecture::arm64;
        case Translation::native: return old.translated() ? Architecture::x86_64 : Architecture::systemChoice;
        case Translation::none: return Architecture::systemChoice;
    }
    return Architecture::systemChoice;
}

int preferArchitecture(posix_spawnattr_t& attr, Architecture arch) {
    if (arch == Architecture::systemChoice) return 0;
    // The wanted slice first; CPU_TYPE_ANY then lets the kernel grade the
    // file as it would without a preference.
    cpu_type_t types[2] = {arch == Architecture::arm64 ? CPU_TYPE_ARM64 : CPU_TYPE_X86_64, CPU_TYPE_ANY};
    cpu_subtype_t subtypes[2] = {CPU_SUBTYPE_ANY, CPU_SUBTYPE_ANY};
    size_t stored = 0;
    int rc = posix_spawnattr_setarchpref_np(&attr, 2, types, subtypes, &stored);
    if (rc == 0 && stored != 2) rc = EINVAL;
    return rc;
}
