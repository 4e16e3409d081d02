// SPDX-License-Identifier: MIT
// relauncher-open: passed to the relauncher as PATH from inside an app
// bundle, it opens that bundle through LaunchServices as a new instance
// (`open -n BUNDLE --args ARG`), so that the app comes back as if the user
// had started it. Exits 0 once the opener has; 1 after a failure, which it
// writes to standard output without a newline, as the relauncher does.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "own_path.hpp"
#include "texts.hpp"

// macOS's unistd.h does not declare it.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

// Writes "ACTION SUBJECT: REASON", without the space when either is empty.
int fail(const char* action, const char* subject, const char* reason, int number = -1) {
    static char text[2 * PATH_MAX];
    size_t length = 0;
    auto add = [&](const char* piece) {
        size_t n = std::min(std::strlen(piece), sizeof text - length);
        std::memcpy(text + length, piece, n);  // NOLINT(bugprone-not-null-terminated-result): written by length
        length += n;
    };
    add(action);
    add(*action != '\0' && *subject != '\0' ? " " : "");
    add(subject);
    add(": ");
    add(reason);
    if (number >= 0) {
        char digits[12];
        char* at = digits + sizeof digits;
        *--at = '\0';
        do {
            *--at = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number > 0);
        add(at);
    }
    for (const char* rest = text; length > 0;) {
        ssize_t n = write(STDOUT_FILENO, rest, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // nowhere left to report it
        }
        rest += n;
        length -= static_cast<size_t>(n);
    }
    return 1;
}

// Cuts path to the innermost folder named NAME.app above the file: a
// helper app nested in another app opens itself, not its host.
bool cutToBundle(char* path) {
    for (char* slash = std::strrchr(path, '/'); slash != nullptr && slash != path; slash = std::strrchr(path, '/')) {
        *slash = '\0';
        size_t length = static_cast<size_t>(slash - path);
        if (length > 4 && std::strcmp(slash - 4, ".app") == 0 && slash[-5] != '/') {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    char bundle[PATH_MAX];
    const char* subject = "";
    if (const char* call = ownPath(bundle, subject)) {
        return fail(call, subject, std::strerror(errno));
    }
    char self[PATH_MAX];
    std::memcpy(self, bundle, sizeof self);
    if (!cutToBundle(bundle)) {
        return fail("", self, texts::kNotInBundle.data());
    }

    // Our one argument reaches the new instance after --args, as its
    // argv[1]: LaunchServices gives it its own argv[0], and not our
    // environment.
    char* args[] = {const_cast<char*>(kOpener),  const_cast<char*>("-n"),      bundle,
                    const_cast<char*>("--args"), argc > 0 ? argv[0] : nullptr, nullptr};
    if (argc == 0) {
        args[3] = nullptr;
    }
    pid_t pid = 0;
    // The opener's path is fixed: the caller's PATH must not choose it.
    int code = posix_spawn(&pid, kOpener, nullptr, nullptr, args, environ);
    if (code != 0) {
        return fail(texts::kStartAction.data(), kOpener, std::strerror(code));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail("wait", kOpener, std::strerror(errno));
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return 0;
    }
    if (WIFEXITED(status)) {
        return fail("", kOpener, texts::kExitStatus.data(), WEXITSTATUS(status));
    }
    return fail("", kOpener, texts::kKilledBySignal.data(), WTERMSIG(status));
}
