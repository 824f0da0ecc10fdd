#include "host/window_output.h"

#include <iconv.h>

#include <cstring>

namespace replay {
namespace {

// One GBK character of two bytes to UTF-8; "?" when it is not GBK.
void gbkPair(unsigned char lead, unsigned char trail, std::string& out) {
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

}  // namespace

WindowOutput::WindowOutput(FILE* out, bool raw) : m_out(out), m_raw(raw) {}

WindowOutput::~WindowOutput() { finish(); }

void WindowOutput::convert(const char* bytes, size_t length, std::string& pending, std::string& out) {
    std::string input;
    const char* p = bytes;
    size_t n = length;
    if (!pending.empty()) {
        input = pending;
        input.append(bytes, length);
        pending.clear();
        p = input.data();
        n = input.size();
    }
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '\r') {
            if (i + 1 == n) {
                pending.assign(1, '\r');
                return;
            }
            if (p[i + 1] == '\n') continue;  // CR LF becomes LF
            out += '\r';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c >= 0x81 && c <= 0xFE) {
            if (i + 1 == n) {
                pending.assign(1, static_cast<char>(c));
                return;
            }
            gbkPair(c, static_cast<unsigned char>(p[i + 1]), out);
            ++i;
        } else {
            out += '?';
        }
    }
}

void WindowOutput::append(const char* bytes, size_t length) {
    if (m_raw) {
        std::fwrite(bytes, 1, length, m_out);
        return;
    }
    m_converted.clear();
    convert(bytes, length, m_pending, m_converted);
    std::fwrite(m_converted.data(), 1, m_converted.size(), m_out);
}

void WindowOutput::finish() {
    if (!m_pending.empty()) {
        const std::string rest = m_pending == "\r" ? "\r" : "?";
        std::fwrite(rest.data(), 1, rest.size(), m_out);
        m_pending.clear();
    }
    std::fflush(m_out);
}

}  // namespace replay
