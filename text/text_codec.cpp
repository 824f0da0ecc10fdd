#include "text/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text_codec {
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
struct Utf8 {
    uint8_t length;  // 0: not converted yet
    char bytes[7];
};

const Utf8& gbkPair(unsigned char lead, unsigned char trail) {
    static thread_local std::vector<Utf8> table;
    if (table.empty()) table.resize(0x80 * 0x100);
    Utf8& entry = table[static_cast<size_t>(lead - 0x80) << 8 | trail];
    if (entry.length == 0) {
        std::string converted;
        gbkPairUncached(lead, trail, converted);
        entry.length = static_cast<uint8_t>(converted.size());
        std::memcpy(entry.bytes, converted.data(), converted.size());
    }
    return entry;
}

// Printable ASCII, TAB and LF: what goes to a terminal as it stands.
bool plainByte(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n'; }

// Sixteen bytes, and a mark (all ones) for each that a terminal must not get
// as it stands.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef int8_t Marks16 __attribute__((vector_size(16)));

// The marks as sixteen bits, bit j for byte j. Without SSE2 the
// multiplication gathers the high bit of each byte of a word into its top byte.
uint32_t markBits(const Marks16& marks) {
#if defined(__SSE2__)
    __m128i m;
    std::memcpy(&m, &marks, 16);
    return static_cast<uint32_t>(_mm_movemask_epi8(m));
#else
    constexpr uint64_t kHigh = 0x8080808080808080ull, kGather = 0x0002040810204081ull;
    uint64_t low, high;
    std::memcpy(&low, &marks, 8);
    std::memcpy(&high, reinterpret_cast<const char*>(&marks) + 8, 8);
    return static_cast<uint32_t>(((low & kHigh) * kGather) >> 56) |
           static_cast<uint32_t>(((high & kHigh) * kGather) >> 56) << 8;
#endif
}

}  // namespace

size_t gbkToTerminalUtf8(const char* p, size_t n, std::string& pending, char* const start) {
    char* out = start;
    size_t i = 0;
    if (!pending.empty() && n > 0) {
        const unsigned char held = static_cast<unsigned char>(pending[0]);
        pending.clear();
        if (held == '\r') {
            if (p[0] != '\n') *out++ = '?';  // a lone CR would move the cursor
        } else {
            const Utf8& u = gbkPair(held, static_cast<unsigned char>(p[0]));
            std::memcpy(out, u.bytes, sizeof u.bytes);
            out += u.length;
            i = 1;
        }
    }
    while (i < n) {
        // Sixteen bytes at a time: plain ones, or plain ones and one CR of a
        // CR LF, which the second store writes over. Blocks of that kind go
        // without a branch that would be mispredicted at the end of every
        // line; any other block is copied up to its first byte that is not
        // plain, and that byte is taken below.
        if (n - i >= 33) {
            Bytes16 v, behind;
            std::memcpy(&v, p + i, 16);
            const Marks16 marks = ((v < 0x20) & (v != '\t') & (v != '\n')) | (v >= 0x7F);
            const uint32_t bits = markBits(marks);
            const size_t plain = static_cast<size_t>(__builtin_ctz(bits | 0x10000u));
            std::memcpy(out, &v, 16);
            // Bitwise, not short-circuit: whether a block holds a CR must not
            // decide a branch.
            const bool clean = bits == 0;
            const bool crLf = (p[i + plain] == '\r') & (p[i + plain + 1] == '\n');
            if (__builtin_expect(((bits & (bits - 1)) == 0) & (clean | crLf), 1)) {
                std::memcpy(&behind, p + i + plain + 1, 16);
                std::memcpy(out + plain, &behind, 16);
                i += 16;
                out += 16 - !clean;
                continue;
            }
            i += plain;
            out += plain;
        }
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (plainByte(c)) {
            *out++ = static_cast<char>(c);
            ++i;
        } else if (c == '\r') {
            if (i + 1 == n) {
                pending.assign(1, '\r');
                break;
            }
            if (p[i + 1] != '\n') *out++ = '?';  // a lone CR would move the cursor
            ++i;
        } else if (c >= 0x81 && c <= 0xFE) {
            if (i + 1 == n) {
                pending.assign(1, static_cast<char>(c));
                break;
            }
            const Utf8& u = gbkPair(c, static_cast<unsigned char>(p[i + 1]));
            std::memcpy(out, u.bytes, sizeof u.bytes);
            out += u.length;
            i += 2;
        } else {
            // Not GBK, or a control byte that would drive a terminal (an
            // escape, DEL, a backspace ...).
            *out++ = '?';
            ++i;
        }
    }
    return static_cast<size_t>(out - start);
}


namespace {

// The table's UTF-8 for one pair, lead byte at the end of the text alone.
void appendPair(unsigned char lead, unsigned char trail, std::string& out) {
    const Utf8& u = gbkPair(lead, trail);
    out.append(u.bytes, u.length);
}

}  // namespace

std::string gbkToUtf8(const std::string& bytes) {
    std::string out;
    appendGbkAsUtf8(bytes.data(), bytes.size(), out);
    return out;
}

void appendGbkAsUtf8(const char* bytes, size_t n, std::string& out) {
    out.reserve(out.size() + n + n / 2);
    for (size_t i = 0; i < n;) {
        // Plain ASCII, eight bytes at a time.
        if (n - i >= 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                out.append(bytes + i, 8);
                i += 8;
                continue;
            }
        }
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (c >= 0x81 && c <= 0xFE && i + 1 < n) {
            appendPair(c, static_cast<unsigned char>(bytes[i + 1]), out);
            i += 2;
        } else {
            out += '?';
            ++i;
        }
    }
}

std::string utf8ToGbk(const std::string& text) {
    static thread_local iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out(text.size() + 8, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = &out[0];
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            const size_t used = static_cast<size_t>(o - out.data());
            out.resize(out.size() * 2);
            o = &out[used];
            outLeft = out.size() - used;
            continue;
        }
        // A character GBK has not (or broken UTF-8): "?" for its bytes, on with the next.
        if (outLeft == 0) continue;
        *o++ = '?';
        --outLeft;
        do {
            ++in;
            --inLeft;
        } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

bool validUtf8(const char* p, size_t n) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
    size_t i = 0;
    while (i < n) {
        if (n - i >= 8) {
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t more;
        uint32_t code;
        if (c >= 0xC2 && c <= 0xDF) more = 1, code = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) more = 2, code = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) more = 3, code = c & 0x07;
        else return false;
        if (n - i <= more) return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            code = code << 6 | (s[i + k] & 0x3F);
        }
        if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += more + 1;
    }
    return true;
}

Encoding decide(const std::string& bytes) {
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return Encoding::Utf8;
    return validUtf8(bytes) ? Encoding::Utf8 : Encoding::Gbk;
}

std::string toUtf8(const std::string& bytes, Encoding encoding) {
    if (encoding == Encoding::Gbk) return gbkToUtf8(bytes);
    const size_t bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    return bytes.substr(bom);
}

}  // namespace text_codec
