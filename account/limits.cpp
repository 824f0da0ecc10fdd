#include "account/limits.h"

#include "account/logger.h"

#include <cstdlib>

namespace {

// A decimal number from 1 to max, or 0.
uint64_t positive(const std::map<std::string, std::string>& pairs, const char* key, uint64_t max) {
    const auto it = pairs.find(key);
    if (it == pairs.end() || it->second.empty() || it->second.size() > 12) return 0;
    for (char c : it->second)
        if (c < '0' || c > '9') return 0;
    const uint64_t v = std::strtoull(it->second.c_str(), nullptr, 10);
    return v <= max ? v : 0;
}

}  // namespace

StreamLimits parseStreamLimits(const std::string& configuration) {
    const std::map<std::string, std::string> pairs = cLogger::configurationPairs(configuration);
    StreamLimits limits{kDefaultMemoryBytes, kDefaultRecords, kDefaultIdleSeconds};
    if (const uint64_t mib = positive(pairs, "mem", 1u << 20)) limits.memoryBytes = mib << 20;
    limits.records = recordsFor(limits.memoryBytes);
    if (const uint64_t n = positive(pairs, "streams", kMaxRecords)) limits.records = static_cast<uint32_t>(n);
    if (const uint64_t s = positive(pairs, "idle", 100000000)) limits.idleSeconds = static_cast<uint32_t>(s);
    return limits;
}

const StreamLimits& streamLimits() {
    static const StreamLimits limits = parseStreamLimits(cLogger::startupConfiguration());
    return limits;
}
