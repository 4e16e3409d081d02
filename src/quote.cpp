// SPDX-License-Identifier: MIT
#include "quote.hpp"

#include <cstdint>

#include "printable.hpp"
#include "utf8.hpp"

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Where the quoted text goes: a buffer, handed on whenever it is full.
class Sink {
public:
    Sink(void (*write)(void*, std::string_view), void* context) : write_(write), context_(context) {}
    Sink& operator+=(char c) {
        if (size_ == sizeof buffer_) {
            write_(context_, {buffer_, size_});
            size_ = 0;
        }
        buffer_[size_++] = c;
        return *this;
    }
    Sink& operator+=(std::string_view s) {
        for (char c : s) *this += c;
        return *this;
    }
    std::string_view rest() const { return {buffer_, size_}; }

private:
    // Static, not on the stack: the run must survive a small stack limit.
    static char buffer_[4096];
    void (*write_)(void*, std::string_view);
    void* context_;
    std::size_t size_ = 0;
};

char Sink::buffer_[4096];

void appendHex(Sink& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

void appendEscaped(Sink& out, char32_t cp, std::string_view original) {
    if (cp == U'"' || cp == U'\\') {
        out += '\\';
        out += static_cast<char>(cp);
        return;
    }
    if (isPrintable(cp)) {
        out += original;
        return;
    }
    switch (cp) {
        case U'\a': out += "\\a"; return;
        case U'\b': out += "\\b"; return;
        case U'\f': out += "\\f"; return;
        case U'\n': out += "\\n"; return;
        case U'\r': out += "\\r"; return;
        case U'\t': out += "\\t"; return;
        case U'\v': out += "\\v"; return;
        default: break;
    }
    if (cp < U' ' || cp == 0x7f) {
        out += "\\x";
        appendHex(out, cp, 2);
    } else if (cp < 0x10000) {
        out += "\\u";
        appendHex(out, cp, 4);
    } else {
        out += "\\U";
        appendHex(out, cp, 8);
    }
}

void quoteTo(Sink& out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        Decoded d = decodeUtf8(text);
        if (d.length == 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text.front()), 2);
            text.remove_prefix(1);
            continue;
        }
        appendEscaped(out, d.codePoint, text.substr(0, d.length));
        text.remove_prefix(d.length);
    }
    out += '"';
}

}  // namespace

std::string_view quotePieces(std::string_view text, void (*write)(void* context, std::string_view piece),
                             void* context) {
    Sink out(write, context);
    quoteTo(out, text);
    return out.rest();
}
