// Stand-in for the few macOS SDK declarations that src/macos uses, shaped as
// in the SDK's <sys/sysctl.h> and <sys/proc.h>, so that those files can at
// least be compiled on Linux. It is no SDK: the real build uses the real one.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#define CTL_KERN 1
#define KERN_PROC 14
#define KERN_PROC_ALL 0
#define KERN_PROC_PID 1

struct extern_proc {
    union {
        struct {
            struct proc* __p_forw;
            struct proc* __p_back;
        } p_st1;
        struct timeval __p_starttime;
    } p_un;
    void* p_vmspace;
    void* p_sigacts;
    int p_flag;
    char p_stat;
    pid_t p_pid;
};
#define p_starttime p_un.__p_starttime

struct eproc {
    pid_t e_ppid;
};

struct kinfo_proc {
    struct extern_proc kp_proc;
    struct eproc kp_eproc;
};

extern "C" int sysctl(int* name, u_int namelen, void* oldp, size_t* oldlenp, void* newp, size_t newlen);
