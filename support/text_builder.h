// Text put together in a string whose size runs ahead of the text: an append
// is a bounds check and a copy, with no call into the library, and the string
// grows by doubling. The string holds the text alone again when the builder
// is finished or goes out of scope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Writes value in the base (10 or 16, lower case) at p, with zeros in front
// up to minDigits digits, and returns the end; 0 with minDigits 0 gives no
// digit at all, as printf's "%.0d" does. At most 20 digits beyond the zeros.
inline char* putDigits(char* p, uint64_t value, unsigned base, int minDigits) {
    char digits[20];
    int n = 0;
    while (value != 0) {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    }
    for (int i = n; i < minDigits; ++i) *p++ = '0';
    while (n > 0) *p++ = digits[--n];
    return p;
}

class TextBuilder {
public:
    // Appends to what s holds; expected: room made at once for that many more bytes.
    TextBuilder(std::string& s, size_t expected) : m_s(s), m_used(s.size()) { m_s.resize(m_used + expected); }
    ~TextBuilder() { finish(); }
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;

    // Room for n bytes at the end of the text; advance() takes in what was written there.
    char* room(size_t n) {
        if (m_s.size() - m_used < n) grow(n);
        return &m_s[m_used];
    }
    void advance(size_t n) { m_used += n; }

    void add(const char* p, size_t n) {
        std::memcpy(room(n), p, n);
        m_used += n;
    }
    // A literal, its length known where it is written.
    template <size_t N>
    void add(const char (&literal)[N]) {
        add(literal, N - 1);
    }
    void add(char c) { *room(1) = c, ++m_used; }
    // n in decimal.
    void addNumber(uint32_t n) { addDigits(n, 10); }
    // n in lower-case hexadecimal, no leading zeros.
    void addHex(uint32_t n) { addDigits(n, 16); }

    size_t size() const { return m_used; }
    // Cuts the string to the text.
    void finish() { m_s.resize(m_used); }

private:
    void addDigits(uint32_t n, unsigned base) {
        char* p = room(10);
        m_used += static_cast<size_t>(putDigits(p, n, base, 1) - p);
    }
    void grow(size_t n) {
        const size_t wanted = m_used + n;
        m_s.resize(wanted > 2 * m_s.size() ? wanted : 2 * m_s.size());
    }

    std::string& m_s;
    size_t m_used;
};
