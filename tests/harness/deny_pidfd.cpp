// SPDX-License-Identifier: MIT
// Runs a command under a seccomp filter that answers pidfd_open with an
// errno, as a container's filter may, for the binaries the preload library
// cannot reach (the static one):
//
//   deny_pidfd ERRNO COMMAND [ARG]...
//
// Exits 125 when the filter cannot be installed or the command not run.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fputs("usage: deny_pidfd ERRNO COMMAND [ARG]...\n", stderr);
        return 125;
    }
    const auto answer = static_cast<unsigned>(std::atoi(argv[1])) & SECCOMP_RET_DATA;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | answer),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{sizeof program / sizeof program[0], program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        std::perror("deny_pidfd: seccomp");
        return 125;
    }
    execv(argv[2], argv + 2);
    std::perror("deny_pidfd: execv");
    return 125;
}
