// Endpoint keys: one TCP endpoint as a 64-bit number, the IPv4 address (as its
// bytes lie in the packet, read as a little-endian word) in bits 0-31 and the
// port field in bits 32-47; and the direction of a connection, from one
// endpoint to the other.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint64_t EndpointKey;

// The host gives no packet index.
constexpr uint32_t kNoPacketIndex = 0xFFFFFFFFu;

inline EndpointKey makeEndpointKey(uint32_t address, uint16_t port) {
    return static_cast<EndpointKey>(address) | (static_cast<EndpointKey>(port) << 32);
}
inline uint32_t endpointAddress(EndpointKey key) { return static_cast<uint32_t>(key); }
inline uint16_t endpointPort(EndpointKey key) { return static_cast<uint16_t>(key >> 32); }

// One direction of a connection: its bytes go from sender to receiver.
struct Direction {
    EndpointKey sender;
    EndpointKey receiver;

    Direction reversed() const { return Direction{receiver, sender}; }
    bool operator<(const Direction& other) const {
        return sender != other.sender ? sender < other.sender : receiver < other.receiver;
    }
};

// Hashes directions for a table the capture fills: the keys come from the
// wire, so the mix is keyed by a seed the capture cannot know, and a crafted
// set of endpoints cannot crowd one part of the table.
class DirectionHash {
public:
    explicit DirectionHash(uint64_t seed = 0) : m_seed(seed) {}
    size_t operator()(const Direction& d) const {
        const uint64_t h = mix(mix(d.sender ^ m_seed) ^ d.receiver);
        return static_cast<size_t>(h ^ (h >> 32));
    }

private:
    static uint64_t mix(uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }
    uint64_t m_seed;
};
