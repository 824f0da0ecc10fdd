#include "host/window_output.h"

#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace replay {
namespace {

// One GBK character of two bytes to UTF-8; "?" when it is not GBK.
void gbkPairUncached(unsigned char lead, unsigned char trail, std::string& out) {
    static thread_local iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        out += '?';
        return;
    }
    char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    char buf[8];
    char* inp = in;
    size_t inleft = 2;
    char* outp = buf;
    size_t outleft = sizeof buf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) || inleft != 0) {
        out += '?';
        return;
    }
    out.append(buf, static_cast<size_t>(outp - buf));
}

// The same through a table filled as pairs are met: the account repeats the
// same few Chinese titles, and iconv costs far more than a lookup.
void gbkPair(unsigned char lead, unsigned char trail, std::string& out) {
    struct Utf8 {
        uint8_t length;  // 0: not converted yet
        char bytes[7];
    };
    static thread_local std::vector<Utf8> table;
    if (table.empty()) table.resize(0x80 * 0x100);
    Utf8& entry = table[static_cast<size_t>(lead - 0x80) << 8 | trail];
    if (entry.length == 0) {
        std::string converted;
        gbkPairUncached(lead, trail, converted);
        entry.length = static_cast<uint8_t>(converted.size());
        std::memcpy(entry.bytes, converted.data(), converted.size());
    }
    out.append(entry.bytes, entry.length);
}

// Printable ASCII, TAB and LF: what goes to a terminal as it stands.
bool plainByte(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n'; }

// The end of the run of plain bytes that starts at i, eight bytes at a time:
// in each word a byte with its high bit set, one below 0x20 or a DEL (a zero
// byte after the XOR) marks its high bit, and the lowest mark is the first
// such byte (the subtractions borrow only upwards from a true one). TAB and
// LF are marked too and taken one by one.
size_t plainRunEnd(const char* p, size_t i, size_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    while (i < n) {
        if (n - i >= 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            const uint64_t del = w ^ (0x7F * kOnes);  // a zero byte where a DEL was
            const uint64_t marks =
                ((w - 0x20 * kOnes) & ~w & kHigh) | (w & kHigh) | ((del - kOnes) & ~del & kHigh);
            if (marks == 0) {
                i += 8;
                continue;
            }
            i += static_cast<size_t>(__builtin_ctzll(marks)) / 8;
        }
        if (!plainByte(static_cast<unsigned char>(p[i]))) break;
        ++i;
    }
    return i;
}

struct StringSink {
    std::string& out;
    void put(const char* p, size_t n) { out.append(p, n); }
};

// Converts one piece into sink.put(bytes, length): plain ASCII runs straight
// from the plug-in's bytes, converted ones as they are made. pending carries a
// CR or a GBK lead byte from the last piece to this one. A CR LF becomes the
// LF alone, which starts the next run, so a line of ASCII goes over in one piece.
template <class Sink>
void convertInto(const char* p, size_t n, std::string& pending, Sink& sink) {
    std::string pairs;  // consecutive GBK characters, written together
    size_t i = 0;
    if (!pending.empty() && n > 0) {
        const unsigned char held = static_cast<unsigned char>(pending[0]);
        pending.clear();
        if (held == '\r') {
            if (p[0] != '\n') sink.put("?", 1);  // a lone CR would move the cursor
        } else {
            gbkPair(held, static_cast<unsigned char>(p[0]), pairs);
            i = 1;
        }
    }
    while (i < n) {
        const size_t run = plainRunEnd(p, i, n);
        if (run > i) {
            if (!pairs.empty()) {
                sink.put(pairs.data(), pairs.size());
                pairs.clear();
            }
            sink.put(p + i, run - i);
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '\r') {
            if (i + 1 == n) {
                pending.assign(1, '\r');
                break;
            }
            if (p[i + 1] != '\n') pairs += '?';  // a lone CR would move the cursor
            ++i;
        } else if (c >= 0x81 && c <= 0xFE) {
            if (i + 1 == n) {
                pending.assign(1, static_cast<char>(c));
                break;
            }
            gbkPair(c, static_cast<unsigned char>(p[i + 1]), pairs);
            i += 2;
        } else {
            // Not GBK, or a control byte that would drive a terminal (an
            // escape, DEL, a backspace ...).
            pairs += '?';
            ++i;
        }
    }
    if (!pairs.empty()) sink.put(pairs.data(), pairs.size());
}

}  // namespace

// Into the output's own buffer, written out in large blocks: a run of ASCII
// costs one copy and no call.
struct WindowOutput::BufferSink {
    WindowOutput& output;
    void put(const char* p, size_t n) { output.put(p, n); }
};

WindowOutput::WindowOutput(FILE* out, bool raw, bool flushEachWrite)
    : m_out(out), m_raw(raw), m_flushEachWrite(flushEachWrite), m_buffer(new char[kBufferSize]) {}

WindowOutput::~WindowOutput() { finish(); }

void WindowOutput::convert(const char* bytes, size_t length, std::string& pending, std::string& out) {
    out.reserve(out.size() + length);
    StringSink sink{out};
    convertInto(bytes, length, pending, sink);
}

void WindowOutput::put(const char* p, size_t n) {
    if (n > kBufferSize - m_used) {
        writeBuffer();
        if (n >= kBufferSize) {
            std::fwrite(p, 1, n, m_out);
            return;
        }
    }
    std::memcpy(m_buffer.get() + m_used, p, n);
    m_used += n;
}

void WindowOutput::writeBuffer() {
    if (m_used > 0) std::fwrite(m_buffer.get(), 1, m_used, m_out);
    m_used = 0;
}

void WindowOutput::append(const char* bytes, size_t length) {
    if (m_raw) {
        put(bytes, length);
    } else {
        BufferSink sink{*this};
        convertInto(bytes, length, m_pending, sink);
    }
    if (m_flushEachWrite) {
        writeBuffer();
        std::fflush(m_out);
    }
}

void WindowOutput::finish() {
    if (!m_pending.empty()) {
        put("?", 1);
        m_pending.clear();
    }
    writeBuffer();
    std::fflush(m_out);
}

}  // namespace replay
