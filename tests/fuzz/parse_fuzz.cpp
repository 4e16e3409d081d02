// SPDX-License-Identifier: MIT
// Differential fuzzing: the program's conversion and quoting against the
// model, for arbitrary bytes as the id text.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "decimal.hpp"
#include "model.hpp"
#include "quote.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* path = std::getenv("UNICODE_DATA");
    if (path == nullptr) path = "/usr/share/unicode/UnicodeData.txt";
    if (!loadPrintable(path)) {
        std::fprintf(stderr, "cannot read %s (Debian package unicode-data)\n", path);
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) return -1;  // no argument holds a NUL
    ParsedInt64 got = parseInt64(text);
    ModelResult want = modelParse(text);
    std::string quoted;
    std::string_view rest = quote(text, [&quoted](std::string_view piece) { quoted += piece; });
    quoted += rest;
    std::string wantQuoted = modelQuote(text);
    bool same = got.failed() == want.failed && got.reason == want.reason && quoted == wantQuoted &&
                (want.failed || got.value == want.value);
    if (!same) {
        std::fprintf(stderr, "differs for %zu bytes:\n program: %d %lld %s %s\n   model: %d %lld %s %s\n", size,
                     got.failed(), static_cast<long long>(got.value), std::string(got.reason).c_str(), quoted.c_str(),
                     want.failed, static_cast<long long>(want.value), want.reason.c_str(), wantQuoted.c_str());
        std::abort();
    }
    return 0;
}
