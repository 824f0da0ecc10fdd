// Text put together in a string whose size runs ahead of the text: an append
// is a bounds check and a copy, with no call into the library, and the string
// grows by doubling. The string holds the text alone again when the builder
// is finished or goes out of scope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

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
    void addNumber(uint32_t n) {
        char digits[10];
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        char* p = room(count);
        for (size_t i = 0; i < count; ++i) p[i] = digits[count - 1 - i];
        m_used += count;
    }

    // n in lower-case hexadecimal, no leading zeros.
    void addHex(uint32_t n) {
        size_t count = 1;
        while (count < 8 && (n >> (4 * count)) != 0) ++count;
        char* p = room(count);
        for (size_t i = 0; i < count; ++i) p[i] = "0123456789abcdef"[(n >> (4 * (count - 1 - i))) & 15];
        m_used += count;
    }

    size_t size() const { return m_used; }
    // Cuts the string to the text.
    void finish() { m_s.resize(m_used); }

private:
    void grow(size_t n) {
        const size_t wanted = m_used + n;
        m_s.resize(wanted > 2 * m_s.size() ? wanted : 2 * m_s.size());
    }

    std::string& m_s;
    size_t m_used;
};
