// SPDX-License-Identifier: MIT
#include "quote.hpp"

#include <cstdint>

#include "printable.hpp"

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

struct Decoded {
    char32_t codePoint;
    std::size_t length;  // 0: the first byte begins no valid sequence
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Decoded decodeUtf8(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};

    std::size_t length = 0;
    char32_t cp = 0;
    unsigned char lowest = 0x80;  // allowed range of the second byte
    unsigned char highest = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        cp = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        cp = lead & 0x0f;
        if (lead == 0xe0) lowest = 0xa0;
        if (lead == 0xed) highest = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xf0) lowest = 0x90;
        if (lead == 0xf4) highest = 0x8f;
    } else {
        return {0, 0};
    }
    if (s.size() < length) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char b = byte(i);
        if (b < (i == 1 ? lowest : 0x80) || b > (i == 1 ? highest : 0xbf)) return {0, 0};
        cp = (cp << 6) | (b & 0x3f);
    }
    return {cp, length};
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
