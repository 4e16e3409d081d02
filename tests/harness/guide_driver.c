// SPDX-License-Identifier: MIT
// Runs the C code of docs/embedding.md (examples/start_relauncher.c): starts the
// relauncher to replace this process with PATH started as {ARG}, its output
// going to LOG, and exits.
//
//   guide_driver RELAUNCHER PATH ARG LOG

#include <stdio.h>
#include <string.h>

int startRelauncher(const char* relauncher, const char* self, const char* newArgv0, const char* logPath);

int main(int argc, char* argv[]) {
    if (argc != 5) {
        fprintf(stderr, "usage: guide_driver RELAUNCHER PATH ARG LOG\n");
        return 2;
    }
    int rc = startRelauncher(argv[1], argv[2], argv[3], argv[4]);
    if (rc != 0) {
        fprintf(stderr, "startRelauncher: %s\n", strerror(rc));
        return 1;
    }
    return 0;
}
