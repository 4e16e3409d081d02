// An application that relaunches itself once through the relauncher.
//
//   RELAUNCHER=/path/to/relauncher relaunch_self
//
// The first instance starts the relauncher detached, in a session of its
// own, with the path of its own executable, its own pid, and the argument
// vector the new instance shall have; then it waits to be replaced. The new
// instance recognises itself by that argument vector.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <unistd.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

extern char** environ;

namespace {

const char* const kRelaunched = "relaunched";

// The absolute path of this program's executable, or "" if unknown.
std::string ownExecutable() {
    char path[PATH_MAX];
#ifdef __APPLE__
    char raw[PATH_MAX];
    uint32_t size = sizeof raw;
    if (_NSGetExecutablePath(raw, &size) != 0 || realpath(raw, path) == nullptr) return "";
    return path;
#else
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0) return "";
    return std::string(path, static_cast<size_t>(n));
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc >= 1 && std::strcmp(argv[0], kRelaunched) == 0) {
        std::printf("pid %d: relaunched\n", getpid());
        return 0;
    }

    const char* relauncher = std::getenv("RELAUNCHER");
    std::string self = ownExecutable();
    if (relauncher == nullptr || self.empty()) {
        std::fprintf(stderr, "set RELAUNCHER to the relauncher's path\n");
        return 2;
    }
    std::string pid = std::to_string(getpid());
    std::printf("pid %s: asking to be relaunched\n", pid.c_str());
    std::fflush(stdout);  // the relauncher writes to the same stream

    // A session of its own, so that our end (or our session's) cannot take it along.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // The new instance gets the relauncher's streams: here our standard output
    // and error, and no input.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    char* args[] = {const_cast<char*>(relauncher), self.data(), pid.data(), const_cast<char*>(kRelaunched), nullptr};
    pid_t child = 0;
    int rc = posix_spawn(&child, relauncher, &actions, &attr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", relauncher, std::strerror(rc));
        return 1;
    }
    // A real application would save its state and exit here; the relauncher
    // kills it in two seconds either way.
    for (;;) pause();
}
