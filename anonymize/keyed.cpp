#include "anonymize/keyed.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <fstream>

namespace anon {

std::string Keyed::mac(const std::string& label, const std::string& value) const {
    std::string message = label;
    message.push_back('\0');
    message += value;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), m_key.data(), static_cast<int>(m_key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &length);
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string Keyed::digits(const std::string& label, const std::string& value, size_t n) const {
    std::string out;
    for (uint32_t round = 0; out.size() < n; ++round) {
        const std::string m = mac(label + std::to_string(round), value);
        for (unsigned char c : m) {
            // 250 = 25 * 10: the digits come out evenly.
            if (c >= 250) continue;
            const char d = static_cast<char>('0' + c % 10);
            if (out.empty() && d == '0') continue;
            out.push_back(d);
            if (out.size() == n) break;
        }
    }
    return out;
}

std::string Keyed::uid(const std::string& value, size_t n) const {
    // A 2.25 integer must stay below 2^128 (39 digits, not all of them): up to
    // 38 digits it always does; a longer UID goes on in a second component.
    if (n >= 7 && n - 5 <= 38) return "2.25." + digits("uid", value, n - 5);
    if (n >= 7) {
        const size_t first = std::min<size_t>(38, n - 7);
        return "2.25." + digits("uid", value, first) + "." + digits("uid tail", value, n - 6 - first);
    }
    return digits("uid", value, n);
}

std::string Keyed::pseudonym(const std::string& label, const std::string& value, size_t n, bool name) const {
    const std::string prefix = name ? "ANON^" : "ANON";
    if (n >= prefix.size() + 2) return prefix + digits(label, value, n - prefix.size());
    return digits(label, value, n);
}

int Keyed::dateShift() const {
    const std::string m = mac("date shift", "");
    const uint32_t v = static_cast<uint8_t>(m[0]) << 8 | static_cast<uint8_t>(m[1]);
    return -(365 + static_cast<int>(v % 3288));
}

uint32_t Keyed::address(uint32_t ip) const {
    uint32_t out = 0;
    for (int bit = 31; bit >= 0; --bit) {
        const uint32_t prefix = bit == 31 ? 0 : ip >> (bit + 1);
        const std::string m = mac("address" + std::to_string(bit), std::to_string(prefix));
        const uint32_t flip = static_cast<uint8_t>(m[0]) & 1;
        out |= (((ip >> bit) & 1) ^ flip) << bit;
    }
    return out;
}

std::string randomKey() {
    std::ifstream in("/dev/urandom", std::ios::binary);
    std::string key(32, '\0');
    if (!in.read(&key[0], 32)) return "";
    return key;
}

}  // namespace anon
