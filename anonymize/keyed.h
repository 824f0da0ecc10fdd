// Everything the tool replaces is derived from one key with HMAC-SHA-256, so
// one value always becomes the same replacement, and a run with the same key
// gives the same output.
#pragma once

#include <cstdint>
#include <string>

namespace anon {

class Keyed {
public:
    explicit Keyed(std::string key) : m_key(std::move(key)) {}

    // HMAC-SHA-256 of label and value under the key (32 bytes).
    std::string mac(const std::string& label, const std::string& value) const;
    // n decimal digits, the first never 0, drawn from the MAC of label and value.
    std::string digits(const std::string& label, const std::string& value, size_t n) const;
    // A UID of exactly n characters: "2.25." and digits where it fits, the
    // integer below 2^128; beyond 43 characters "2.25.", 38 digits or fewer, a
    // dot and more digits.
    std::string uid(const std::string& value, size_t n) const;
    // A pseudonym of exactly n characters: "ANON^" and digits for a name,
    // "ANON" and digits for anything else; digits alone where it does not fit.
    std::string pseudonym(const std::string& label, const std::string& value, size_t n, bool name) const;
    // The days every date moves by: between 1 and 10 years back.
    int dateShift() const;
    // The address with each bit turned by the bits before it (prefix-preserving:
    // two addresses that share a prefix share the new one's prefix as well).
    uint32_t address(uint32_t ip) const;

private:
    std::string m_key;
};

// A key of 32 bytes from the system's random source; empty when there is none.
std::string randomKey();

}  // namespace anon
