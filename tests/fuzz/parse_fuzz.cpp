// SPDX-License-Identifier: MIT
// Differential fuzzing: the program's conversion and quoting against the
// model, for arbitrary bytes as the id text.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "decimal.hpp"
#include "model.hpp"
#include "printable.hpp"
#include "quote.hpp"
#include "unicode_data.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UnicodeDatabase database = loadUnicodeDatabase(unicodeVersion());
    if (!database.notComparable.empty()) {
        std::printf("skipped: %s\n", database.notComparable.c_str());
        std::exit(77);  // the test's skip status
    }
    setPrintable(std::move(database.graphic));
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
