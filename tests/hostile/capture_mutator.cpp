#include "tests/hostile/capture_mutator.h"

#include "support/wire.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

namespace hostile {

bool readCapture(const std::string& path, Capture& out, std::string& error) {
    char message[PCAP_ERRBUF_SIZE] = "";
    pcap_t* handle = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, message);
    if (handle == nullptr) {
        error = path + ": " + message;
        return false;
    }
    out.linkType = pcap_datalink(handle);
    out.frames.clear();
    pcap_pkthdr* header;
    const u_char* data;
    while (pcap_next_ex(handle, &header, &data) == 1) {
        Frame f;
        f.seconds = header->ts.tv_sec;
        f.micros = static_cast<int32_t>(header->ts.tv_usec);
        f.wireLength = header->len;
        f.bytes.assign(data, data + header->caplen);
        out.frames.push_back(std::move(f));
    }
    pcap_close(handle);
    return true;
}

bool writeCapture(const std::string& path, const Capture& capture, std::string& error) {
    pcap_t* dead = pcap_open_dead_with_tstamp_precision(capture.linkType, 262144, PCAP_TSTAMP_PRECISION_MICRO);
    if (dead == nullptr) {
        error = "pcap_open_dead failed";
        return false;
    }
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    if (dumper == nullptr) {
        error = path + ": " + pcap_geterr(dead);
        pcap_close(dead);
        return false;
    }
    for (const Frame& f : capture.frames) {
        pcap_pkthdr h;
        std::memset(&h, 0, sizeof h);
        h.ts.tv_sec = static_cast<time_t>(f.seconds);
        h.ts.tv_usec = f.micros;
        h.caplen = static_cast<uint32_t>(f.bytes.size());
        h.len = std::max<uint32_t>(f.wireLength, h.caplen);
        pcap_dump(reinterpret_cast<u_char*>(dumper), &h, f.bytes.data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    return true;
}

namespace {

// splitmix64: fixed output on every platform, unlike the standard distributions.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL) {}
    uint64_t next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A number in [0, n); 0 when n is 0.
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }

private:
    uint64_t m_state;
};

uint32_t rdLe(const uint8_t* p, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

// Where the TCP payload of an Ethernet/IPv4 frame lies.
struct Layout {
    bool tcp = false;
    size_t ip = 14, payload = 0, payloadLength = 0;
    uint64_t direction = 0;  // source address and port, destination address and port
};

Layout layoutOf(const Frame& f) {
    Layout l;
    const Bytes& b = f.bytes;
    if (b.size() < 14 + 20 || b[12] != 0x08 || b[13] != 0x00 || (b[14] >> 4) != 4) return l;
    const size_t ihl = static_cast<size_t>(b[14] & 0x0F) * 4;
    const size_t total = readBE16(&b[16]);
    if (b[23] != 6 || ihl < 20 || b.size() < 14 + ihl + 20) return l;
    const size_t tcp = 14 + ihl;
    const size_t thl = static_cast<size_t>(b[tcp + 12] >> 4) * 4;
    const size_t end = std::min(b.size(), 14 + total);
    if (thl < 20 || tcp + thl > end) return l;
    l.tcp = true;
    l.payload = tcp + thl;
    l.payloadLength = end - l.payload;
    uint64_t d = 0;
    for (size_t i = 0; i < 8; ++i) d = (d << 8) | b[26 + i];  // both addresses
    d = (d << 16) ^ (static_cast<uint64_t>(readBE16(&b[tcp])) << 32) ^ readBE16(&b[tcp + 2]);
    l.direction = d;
    return l;
}

// Changes the payload of frame f by replacing count bytes at offset at with
// what, and keeps the IP total length and the wire length in step.
void splicePayload(Frame& f, const Layout& l, size_t at, size_t count, const Bytes& what) {
    Bytes& b = f.bytes;
    const size_t start = l.payload + at;
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(start), b.begin() + static_cast<std::ptrdiff_t>(start + count));
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(start), what.begin(), what.end());
    const long delta = static_cast<long>(what.size()) - static_cast<long>(count);
    const uint16_t total = static_cast<uint16_t>(readBE16(&b[16]) + delta);
    b[16] = static_cast<uint8_t>(total >> 8);
    b[17] = static_cast<uint8_t>(total);
    f.wireLength = static_cast<uint32_t>(static_cast<long>(f.wireLength) + delta);
}

enum class FieldKind { PduType, PduLength, ItemLength, PdvLength, ElementLength };

struct Field {
    FieldKind kind;
    size_t direction;  // index into the directions
    size_t pos;        // offset in that direction's byte stream
    int width;
    bool bigEndian;
};

// One direction's bytes as they follow each other in its segments.
struct Direction {
    std::vector<size_t> frames;  // payload frames in capture order
    std::vector<size_t> starts;  // stream offset of each frame's first payload byte
    Bytes bytes;
};

class Index {
public:
    explicit Index(Capture& c) : m_capture(c) {
        std::map<uint64_t, size_t> byKey;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const Layout l = layoutOf(c.frames[i]);
            if (!l.tcp || l.payloadLength == 0) continue;
            payloadFrames.push_back(i);
            auto it = byKey.find(l.direction);
            if (it == byKey.end()) {
                it = byKey.emplace(l.direction, directions.size()).first;
                directions.emplace_back();
            }
            Direction& d = directions[it->second];
            d.frames.push_back(i);
            d.starts.push_back(d.bytes.size());
            const uint8_t* p = c.frames[i].bytes.data() + l.payload;
            d.bytes.insert(d.bytes.end(), p, p + l.payloadLength);
        }
        for (size_t d = 0; d < directions.size(); ++d) walkPdus(d);
    }

    void setByte(size_t direction, size_t pos, uint8_t value) {
        Direction& d = directions[direction];
        if (pos >= d.bytes.size()) return;
        const size_t k = static_cast<size_t>(std::upper_bound(d.starts.begin(), d.starts.end(), pos) - d.starts.begin()) - 1;
        Frame& f = m_capture.frames[d.frames[k]];
        f.bytes[layoutOf(f).payload + (pos - d.starts[k])] = value;
        d.bytes[pos] = value;
    }

    void setField(const Field& field, uint32_t value) {
        for (int i = 0; i < field.width; ++i) {
            const int shift = field.bigEndian ? 8 * (field.width - 1 - i) : 8 * i;
            setByte(field.direction, field.pos + static_cast<size_t>(i), static_cast<uint8_t>(value >> shift));
        }
    }

    uint32_t fieldValue(const Field& field) const {
        const Bytes& b = directions[field.direction].bytes;
        uint32_t v = 0;
        for (int i = 0; i < field.width; ++i) {
            const uint32_t byte = field.pos + static_cast<size_t>(i) < b.size() ? b[field.pos + static_cast<size_t>(i)] : 0;
            v |= field.bigEndian ? byte << (8 * (field.width - 1 - i)) : byte << (8 * i);
        }
        return v;
    }

    std::vector<size_t> payloadFrames;
    std::vector<Direction> directions;
    std::vector<Field> fields;

private:
    void add(FieldKind kind, size_t d, size_t pos, int width, bool bigEndian) {
        if (pos + static_cast<size_t>(width) <= directions[d].bytes.size())
            fields.push_back({kind, d, pos, width, bigEndian});
    }

    void walkPdus(size_t d) {
        const Bytes& s = directions[d].bytes;
        size_t pos = 0;
        while (pos + 6 <= s.size()) {
            const uint8_t type = s[pos];
            if (type < 1 || type > 7) break;
            add(FieldKind::PduType, d, pos, 1, true);
            add(FieldKind::PduLength, d, pos + 2, 4, true);
            const uint64_t end64 = pos + 6 + static_cast<uint64_t>(readBE32(&s[pos + 2]));
            const size_t end = static_cast<size_t>(std::min<uint64_t>(end64, s.size()));
            if (type == 1 || type == 2) walkItems(d, pos + 6 + 68, end, false);
            if (type == 4) walkPdvs(d, pos + 6, end);
            pos = end;
        }
    }

    // Variable items; inside presentation contexts and user information their sub-items.
    void walkItems(size_t d, size_t q, size_t end, bool inner) {
        const Bytes& s = directions[d].bytes;
        while (q + 4 <= end) {
            const uint8_t type = s[q];
            const size_t length = readBE16(&s[q + 2]);
            add(FieldKind::ItemLength, d, q + 2, 2, true);
            const size_t next = std::min(end, q + 4 + length);
            if (!inner && (type == 0x20 || type == 0x21)) walkItems(d, q + 8, next, true);
            if (!inner && type == 0x50) walkItems(d, q + 4, next, true);
            if (inner && type == 0x54) add(FieldKind::ItemLength, d, q + 4, 2, true);  // role selection UID length
            q = next;
        }
    }

    void walkPdvs(size_t d, size_t q, size_t end) {
        const Bytes& s = directions[d].bytes;
        while (q + 6 <= end) {
            const uint64_t length = readBE32(&s[q]);
            add(FieldKind::PdvLength, d, q, 4, true);
            const size_t next = static_cast<size_t>(std::min<uint64_t>(end, q + 4 + length));
            walkElements(d, q + 6, next, (s[q + 5] & 1) != 0);
            q = next;
        }
    }

    static bool longLengthVr(const uint8_t* vr) {
        static const char* const kLong[] = {"OB", "OW", "OF", "OD", "OL", "OV", "SQ", "UN", "UT", "UC", "UR", "SV", "UV"};
        for (const char* v : kLong)
            if (vr[0] == v[0] && vr[1] == v[1]) return true;
        return false;
    }

    // Element length fields of one fragment, read as implicit or explicit VR
    // little endian as the first element suggests; items are stepped into.
    void walkElements(size_t d, size_t q, size_t end, bool command) {
        const Bytes& s = directions[d].bytes;
        const bool isExplicit = !command && q + 6 <= end && s[q + 4] >= 'A' && s[q + 4] <= 'Z' && s[q + 5] >= 'A' &&
                                s[q + 5] <= 'Z';
        while (q + 8 <= end) {
            const uint16_t group = static_cast<uint16_t>(rdLe(&s[q], 2));
            size_t header = 8, lengthAt = q + 4;
            int width = 4;
            if (isExplicit && group != 0xFFFE) {
                if (longLengthVr(&s[q + 4])) {
                    header = 12;
                    lengthAt = q + 8;
                } else {
                    lengthAt = q + 6;
                    width = 2;
                }
            }
            if (lengthAt + static_cast<size_t>(width) > end) return;
            add(FieldKind::ElementLength, d, lengthAt, width, false);
            const uint32_t length = rdLe(&s[lengthAt], width);
            const bool into = group == 0xFFFE || length == 0xFFFFFFFF || (isExplicit && s[q + 4] == 'S' && s[q + 5] == 'Q');
            q += header + (into ? 0 : length);
        }
    }

    Capture& m_capture;
};

uint32_t specialValue(Random& r, int width, uint32_t old) {
    static const uint32_t k32[] = {0, 1, 2, 3, 5, 6, 0xFFFF, 0x10000, 0x10005, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFA,
                                   0x80000000, 0x80FFFFFF, 0x7FFFFFFF};
    static const uint32_t k16[] = {0, 1, 2, 3, 4, 0x8000, 0xFFFF, 0xFFFE, 0xFFFC};
    switch (r.below(4)) {
    case 0: return old + 1;
    case 1: return old - 1;
    default: break;
    }
    if (width == 2) return k16[r.below(sizeof k16 / sizeof k16[0])];
    return k32[r.below(sizeof k32 / sizeof k32[0])];
}

std::string describe(FieldKind k) {
    switch (k) {
    case FieldKind::PduType: return "pdu-type";
    case FieldKind::PduLength: return "pdu-length";
    case FieldKind::ItemLength: return "item-length";
    case FieldKind::PdvLength: return "pdv-length";
    case FieldKind::ElementLength: return "element-length";
    }
    return "?";
}

// The faults of a real network: a segment seen twice (a retransmission or a
// network duplicate), the next segment of the same direction first, one
// segment split in two (the tail with its own sequence number), or a segment
// the capture never got.
void tcpFault(Capture& c, size_t pf, TcpFault fault, Random& r, std::string& what) {
    Frame& f = c.frames[pf];
    const Layout l = layoutOf(f);
    switch (fault) {
    case TcpFault::Drop:
        c.frames.erase(c.frames.begin() + static_cast<std::ptrdiff_t>(pf));
        what += "drop-segment ";
        break;
    case TcpFault::Duplicate: {
        const Frame copy = f;
        c.frames.insert(c.frames.begin() + static_cast<std::ptrdiff_t>(pf + 1 + r.below(3)), copy);
        what += "duplicate-segment ";
        break;
    }
    case TcpFault::Reorder:
        for (size_t j = pf + 1; j < c.frames.size(); ++j) {
            const Layout other = layoutOf(c.frames[j]);
            if (other.tcp && other.payloadLength > 0 && other.direction == l.direction) {
                std::swap(c.frames[pf].bytes, c.frames[j].bytes);
                std::swap(c.frames[pf].wireLength, c.frames[j].wireLength);
                break;
            }
        }
        what += "reorder-segments ";
        break;
    case TcpFault::Split: {
        if (l.payloadLength < 2) break;
        const size_t cut = 1 + r.below(l.payloadLength - 1);
        Frame tail = f;
        splicePayload(tail, l, 0, cut, Bytes());
        const size_t seqAt = 14 + static_cast<size_t>(tail.bytes[14] & 0x0F) * 4 + 4;
        const uint32_t seq = readBE32(&tail.bytes[seqAt]) + static_cast<uint32_t>(cut);
        for (int i = 0; i < 4; ++i) tail.bytes[seqAt + static_cast<size_t>(i)] = static_cast<uint8_t>(seq >> (24 - 8 * i));
        splicePayload(f, l, cut, l.payloadLength - cut, Bytes());
        c.frames.insert(c.frames.begin() + static_cast<std::ptrdiff_t>(pf + 1), tail);
        what += "split-segment ";
        break;
    }
    }
}

void mutateOnce(Capture& c, Random& r, std::string& what) {
    Index index(c);
    const size_t op = r.below(16);
    if (index.payloadFrames.empty() || c.frames.empty()) return;
    const size_t pf = index.payloadFrames[r.below(index.payloadFrames.size())];
    Frame& f = c.frames[pf];
    const Layout l = layoutOf(f);
    switch (op) {
    case 0:
    case 1: {  // bits of a payload
        const size_t n = 1 + r.below(8);
        for (size_t i = 0; i < n; ++i) f.bytes[l.payload + r.below(l.payloadLength)] ^= static_cast<uint8_t>(1u << r.below(8));
        what += "flip-payload ";
        break;
    }
    case 2: {  // bits anywhere in a frame, headers included
        Frame& any = c.frames[r.below(c.frames.size())];
        if (any.bytes.empty()) break;
        any.bytes[r.below(any.bytes.size())] ^= static_cast<uint8_t>(1u << r.below(8));
        what += "flip-frame ";
        break;
    }
    case 3: {  // cut short by the snap length
        f.bytes.resize(r.below(f.bytes.size()));
        what += "truncate-frame ";
        break;
    }
    case 4: {  // the IP total length lies
        const uint16_t total = static_cast<uint16_t>(r.below(2) ? r.next() : readBE16(&f.bytes[16]) + 1 + r.below(64));
        f.bytes[16] = static_cast<uint8_t>(total >> 8);
        f.bytes[17] = static_cast<uint8_t>(total);
        what += "ip-length ";
        break;
    }
    case 5:
        tcpFault(c, pf, TcpFault::Drop, r, what);
        break;
    case 6:
    case 7:
    case 8:
        tcpFault(c, pf, static_cast<TcpFault>(op - 6), r, what);
        break;
    case 9: {  // garbage in the middle of a payload
        Bytes junk(1 + r.below(64));
        for (uint8_t& b : junk) b = static_cast<uint8_t>(r.next());
        splicePayload(f, l, r.below(l.payloadLength + 1), 0, junk);
        what += "insert-bytes ";
        break;
    }
    case 10: {  // bytes lost from a payload
        const size_t at = r.below(l.payloadLength);
        splicePayload(f, l, at, 1 + r.below(l.payloadLength - at), Bytes());
        what += "cut-bytes ";
        break;
    }
    default: {  // a length or type field of the protocol
        if (index.fields.empty()) break;
        static const FieldKind kinds[] = {FieldKind::PduType, FieldKind::PduLength, FieldKind::ItemLength,
                                          FieldKind::PdvLength, FieldKind::ElementLength, FieldKind::ElementLength};
        const FieldKind kind = kinds[r.below(sizeof kinds / sizeof kinds[0])];
        std::vector<size_t> candidates;
        for (size_t i = 0; i < index.fields.size(); ++i)
            if (index.fields[i].kind == kind) candidates.push_back(i);
        if (candidates.empty()) break;
        const Field& field = index.fields[candidates[r.below(candidates.size())]];
        const uint32_t value = field.kind == FieldKind::PduType ? static_cast<uint32_t>(r.below(10))
                                                                : specialValue(r, field.width, index.fieldValue(field));
        index.setField(field, value);
        what += describe(kind) + "=" + std::to_string(value) + " ";
        break;
    }
    }
}

}  // namespace

void injectTcpFault(Capture& capture, TcpFault fault, uint64_t seed, std::string& what) {
    Random r(seed);
    Index index(capture);
    if (index.payloadFrames.empty()) return;
    tcpFault(capture, index.payloadFrames[r.below(index.payloadFrames.size())], fault, r, what);
}

void mutate(Capture& capture, uint64_t seed, std::string& what) {
    Random r(seed);
    const size_t count = 1 + r.below(3);
    for (size_t i = 0; i < count; ++i) mutateOnce(capture, r, what);
}

// ---- synthesized conversations ----

namespace {

void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}
void putLe16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void putLe32(Bytes& b, uint32_t v) {
    putLe16(b, static_cast<uint16_t>(v));
    putLe16(b, static_cast<uint16_t>(v >> 16));
}
void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }
void appendText(Bytes& to, const std::string& s) { to.insert(to.end(), s.begin(), s.end()); }

// Implicit VR little endian element with an explicit length field.
void element(Bytes& b, uint32_t tag, uint32_t lengthField, const Bytes& value) {
    putLe16(b, static_cast<uint16_t>(tag >> 16));
    putLe16(b, static_cast<uint16_t>(tag));
    putLe32(b, lengthField);
    append(b, value);
}
Bytes uidValue(const std::string& s) {
    Bytes v(s.begin(), s.end());
    if (v.size() % 2) v.push_back(0);
    return v;
}
Bytes us(uint16_t v) { return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

const char kCtStorage[] = "1.2.840.10008.5.1.4.1.1.2";
const char kImplicit[] = "1.2.840.10008.1.2";
const char kBigEndian[] = "1.2.840.10008.1.2.2";

Bytes item(uint8_t type, const Bytes& value) {
    Bytes b{type, 0};
    put16(b, static_cast<uint16_t>(value.size()));
    append(b, value);
    return b;
}
Bytes item(uint8_t type, const std::string& value) { return item(type, Bytes(value.begin(), value.end())); }

Bytes pduOf(uint8_t type, const Bytes& body) {
    Bytes b{type, 0};
    put32(b, static_cast<uint32_t>(body.size()));
    append(b, body);
    return b;
}

// A P-DATA-TF PDU of one data-set fragment on context 1 that does not end
// its message.
Bytes firstDataSetFragment(const Bytes& data) {
    Bytes pdv;
    put32(pdv, static_cast<uint32_t>(data.size() + 2));
    pdv.push_back(1);
    pdv.push_back(0);
    append(pdv, data);
    return pduOf(4, pdv);
}

std::string title16(const std::string& t) {
    std::string out = t.substr(0, 16);
    out.resize(16, ' ');
    return out;
}

Bytes associate(uint8_t type, const std::string& calling = "HOSTILE", const std::string& called = "STORESCP",
                const char* syntax = kImplicit) {
    Bytes body{0, 1, 0, 0};
    appendText(body, title16(called));
    appendText(body, title16(calling));
    body.resize(body.size() + 32, 0);
    append(body, item(0x10, std::string("1.2.840.10008.3.1.1.1")));
    Bytes pc{1, 0, 0, 0};
    if (type == 1) append(pc, item(0x30, std::string(kCtStorage)));
    append(pc, item(0x40, std::string(syntax)));
    append(body, item(type == 1 ? 0x20 : 0x21, pc));
    Bytes user;
    Bytes maxLength;
    put32(maxLength, 16384);
    append(user, item(0x51, maxLength));
    append(user, item(0x52, std::string("1.2.3.4")));
    append(body, item(0x50, user));
    return pduOf(type, body);
}

Bytes storeCommand(uint32_t lengthOfAffected = 0, const std::string& instance = "1.2.3") {
    Bytes c;
    element(c, 0x00000002, static_cast<uint32_t>(uidValue(kCtStorage).size()), uidValue(kCtStorage));
    element(c, 0x00000100, 2, us(0x0001));
    element(c, 0x00000110, 2, us(1));
    element(c, 0x00000700, 2, us(0));
    element(c, 0x00000800, 2, us(0));
    const Bytes uid = uidValue(instance);
    element(c, 0x00001000, lengthOfAffected != 0 ? lengthOfAffected : static_cast<uint32_t>(uid.size()), uid);
    return c;
}

// The message as P-DATA-TF PDUs: fragments of at most fragment bytes, one PDV
// each, pdvsPerPdu PDVs to a PDU.
void appendMessage(Bytes& stream, const Bytes& message, bool command, size_t fragment, size_t pdvsPerPdu) {
    Bytes pduBody;
    size_t inPdu = 0;
    for (size_t at = 0; at < message.size() || at == 0; at += fragment) {
        const size_t n = std::min(fragment, message.size() - at);
        const bool last = at + n >= message.size();
        put32(pduBody, static_cast<uint32_t>(n + 2));
        pduBody.push_back(1);
        pduBody.push_back(static_cast<uint8_t>((command ? 1 : 0) | (last ? 2 : 0)));
        pduBody.insert(pduBody.end(), message.begin() + static_cast<std::ptrdiff_t>(at),
                       message.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (++inPdu == pdvsPerPdu || last) {
            append(stream, pduOf(4, pduBody));
            pduBody.clear();
            inPdu = 0;
        }
        if (message.empty()) break;
    }
}

class Builder {
public:
    explicit Builder(uint16_t serverPort) : m_serverPort(serverPort) {}

    // Later frames are from or to this client endpoint.
    void client(uint32_t address, uint16_t port) {
        m_clientAddress = address;
        m_clientPort = port;
    }

    // The server acknowledges every segment of the client; every frame's
    // TCP checksum is right (else all are 0, as a capture host's own are).
    void acknowledge(bool on) { m_acks = on; }
    void checksums(bool on) { m_checksums = on; }

    void send(bool fromClient, const Bytes& bytes, size_t chunk, uint8_t flags = 0x18) {
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            const size_t n = std::min(chunk, bytes.size() - at);
            frame(fromClient, flags, bytes.data() + at, n);
        }
    }
    // bytes sent with URG, the urgent pointer naming the byte after urgentAt.
    void sendUrgent(const Bytes& bytes, size_t urgentAt) {
        m_urgent = static_cast<uint16_t>(urgentAt + 1);
        frame(true, 0x38, bytes.data(), bytes.size());
        m_urgent = 0;
    }
    void fin(bool fromClient) { frame(fromClient, 0x11, nullptr, 0); }
    // A forged frame at offset from the side's next sequence number, which
    // does not move; its checksum wrong when bad.
    void forge(bool fromClient, uint8_t flags, int64_t offset, const Bytes& bytes = Bytes(), bool bad = false) {
        uint32_t& seq = fromClient ? m_clientSeq : m_serverSeq;
        const uint32_t saved = seq, savedServer = m_serverSeq, savedClient = m_clientSeq;
        const bool acks = m_acks;
        m_acks = false;
        m_corrupt = bad;
        seq = static_cast<uint32_t>(seq + offset);
        frame(fromClient, flags, bytes.data(), bytes.size());
        m_serverSeq = savedServer;
        m_clientSeq = savedClient;
        seq = saved;
        m_corrupt = false;
        m_acks = acks;
    }
    // The client's bytes a forged frame sent before are its own after all:
    // its sequence number moves past them, and the server acknowledges them.
    void advance(size_t n) {
        m_clientSeq += static_cast<uint32_t>(n);
        if (m_acks) frame(false, 0x10, nullptr, 0);
    }
    // A frame from another client endpoint, the builder's own sequence
    // numbers left as they were.
    void spoof(uint32_t address, uint16_t port, uint8_t flags, int64_t offset, const Bytes& bytes) {
        const uint32_t a = m_clientAddress;
        const uint16_t p = m_clientPort;
        m_clientAddress = address;
        m_clientPort = port;
        forge(true, flags, offset, bytes);
        m_clientAddress = a;
        m_clientPort = p;
    }
    // A new connection from another client endpoint: its SYN and SYN-ACK.
    void open(uint32_t clientAddress, uint16_t clientPort) {
        m_clientAddress = clientAddress;
        m_clientPort = clientPort;
        m_clientSeq = 1000;
        m_serverSeq = 5000;
        const bool acks = m_acks;
        m_acks = false;
        frame(true, 0x02, nullptr, 0);
        ++m_clientSeq;
        frame(false, 0x12, nullptr, 0);
        ++m_serverSeq;
        if (acks) frame(true, 0x10, nullptr, 0);
        m_acks = acks;
    }
    // Bytes from the client ahead of what it has sent, leaving a hole.
    void ahead(const Bytes& bytes, uint32_t hole) {
        const uint32_t seq = m_clientSeq;
        m_clientSeq += hole;
        frame(true, 0x18, bytes.data(), bytes.size());
        m_clientSeq = seq;
    }
    void reset(bool fromClient) { frame(fromClient, 0x14, nullptr, 0); }
    // One segment from the client offset bytes ahead of what it has sent.
    // The server's ACK of it, as a receiver's, names the first byte it lacks.
    void aheadBy(uint32_t offset, const uint8_t* bytes, size_t n) {
        const uint32_t seq = m_clientSeq;
        const bool acks = m_acks;
        m_acks = false;
        m_clientSeq += offset;
        frame(true, 0x18, bytes, n);
        m_clientSeq = seq;
        m_acks = acks;
        if (acks) frame(false, 0x10, nullptr, 0);
    }
    Capture take() { return std::move(m_capture); }

private:
    void frame(bool fromClient, uint8_t flags, const uint8_t* payload, size_t n) {
        Frame f;
        ++m_tick;
        f.seconds = 1700000000 + static_cast<int64_t>(m_tick / 1000000);
        f.micros = static_cast<int32_t>(m_tick % 1000000);
        Bytes& b = f.bytes;
        b.assign(12, 0);
        put16(b, 0x0800);
        b.push_back(0x45);
        b.push_back(0);
        put16(b, static_cast<uint16_t>(40 + n));
        put16(b, static_cast<uint16_t>(m_tick));
        put16(b, 0x4000);
        b.push_back(64);
        b.push_back(6);
        put16(b, 0);
        put32(b, fromClient ? m_clientAddress : 0x7F000001);
        put32(b, fromClient ? 0x7F000001 : m_clientAddress);
        put16(b, fromClient ? m_clientPort : m_serverPort);
        put16(b, fromClient ? m_serverPort : m_clientPort);
        uint32_t& seq = fromClient ? m_clientSeq : m_serverSeq;
        put32(b, seq);
        put32(b, fromClient ? m_serverSeq : m_clientSeq);
        if ((flags & 0x04) == 0) seq += static_cast<uint32_t>(n) + ((flags & 1) ? 1 : 0);
        b.push_back(0x50);
        b.push_back(flags);
        put16(b, 65535);
        put16(b, 0);
        put16(b, m_urgent);
        if (n != 0) b.insert(b.end(), payload, payload + n);
        if (m_checksums) {
            // Over the pseudo-header (addresses, protocol, TCP length) and the segment.
            uint32_t sum = 6 + static_cast<uint32_t>(20 + n);
            for (size_t i = 26; i < 34; i += 2) sum += readBE16(&b[i]);
            for (size_t i = 34; i < b.size(); i += 2) sum += i + 1 < b.size() ? readBE16(&b[i]) : b[i] << 8;
            while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
            const uint16_t check = static_cast<uint16_t>(~sum ^ (m_corrupt ? 0x5A5A : 0));
            b[50] = static_cast<uint8_t>(check >> 8);
            b[51] = static_cast<uint8_t>(check);
        }
        f.wireLength = static_cast<uint32_t>(b.size());
        m_capture.frames.push_back(std::move(f));
        if (m_acks && fromClient && n != 0) frame(false, 0x10, nullptr, 0);
    }

    uint32_t m_clientAddress = 0x7F000001;
    uint16_t m_clientPort = 40000;
    uint16_t m_serverPort;
    uint64_t m_tick = 0;
    uint32_t m_clientSeq = 1000, m_serverSeq = 5000;
    bool m_acks = false, m_checksums = false, m_corrupt = false;
    uint16_t m_urgent = 0;
    Capture m_capture;
};

Bytes dataSetHead(const std::string& instance = "1.2.3") {
    Bytes d;
    element(d, 0x00080016, static_cast<uint32_t>(uidValue(kCtStorage).size()), uidValue(kCtStorage));
    element(d, 0x00080018, static_cast<uint32_t>(uidValue(instance).size()), uidValue(instance));
    return d;
}

const char kExplicit[] = "1.2.840.10008.1.2.1";

// Explicit VR little endian element with a two-byte length.
void explicitElement(Bytes& b, uint32_t tag, const char vr[2], const Bytes& value) {
    putLe16(b, static_cast<uint16_t>(tag >> 16));
    putLe16(b, static_cast<uint16_t>(tag));
    b.push_back(static_cast<uint8_t>(vr[0]));
    b.push_back(static_cast<uint8_t>(vr[1]));
    putLe16(b, static_cast<uint16_t>(value.size()));
    append(b, value);
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An association from the builder's client: RQ and AC, a C-STORE of a data set
// for the instance, release and FIN both ways.
void genuineStore(Builder& b, const std::string& calling, const std::string& instance, const std::string& patient) {
    b.send(true, associate(1, calling), 65000);
    b.send(false, associate(2, calling), 65000);
    Bytes stream;
    Bytes data = dataSetHead(instance);
    element(data, 0x00100010, static_cast<uint32_t>(uidValue(patient).size()), uidValue(patient));
    appendMessage(stream, storeCommand(0, instance), true, 16000, 1);
    appendMessage(stream, data, false, 16000, 1);
    b.send(true, stream, 16000);
    b.send(true, pduOf(5, Bytes(4, 0)), 100);
    b.send(false, pduOf(6, Bytes(4, 0)), 100);
    b.fin(true);
    b.fin(false);
}

// A command set that begins with its group length, as every real one does.
Bytes withGroupLength(const Bytes& command) {
    Bytes c;
    element(c, 0x00000000, 4, Bytes{static_cast<uint8_t>(command.size()), static_cast<uint8_t>(command.size() >> 8),
                                    static_cast<uint8_t>(command.size() >> 16), static_cast<uint8_t>(command.size() >> 24)});
    append(c, command);
    return c;
}

Bytes storeMessageId(Bytes command, uint16_t id) {
    // storeCommand's message ID value lies behind its class UID and field.
    const size_t at = 8 + uidValue(kCtStorage).size() + 10 + 8;
    command[at] = static_cast<uint8_t>(id);
    command[at + 1] = static_cast<uint8_t>(id >> 8);
    return command;
}

const char kVerification[] = "1.2.840.10008.1.1";

// A C-ECHO-RQ (response: the C-ECHO-RSP to it) as P-DATA-TF.
Bytes echo(uint16_t id, bool response) {
    Bytes c;
    element(c, 0x00000002, static_cast<uint32_t>(uidValue(kVerification).size()), uidValue(kVerification));
    element(c, 0x00000100, 2, us(response ? 0x8030 : 0x0030));
    element(c, response ? 0x00000120 : 0x00000110, 2, us(id));
    element(c, 0x00000800, 2, us(0x0101));
    if (response) element(c, 0x00000900, 2, us(0));
    Bytes stream;
    appendMessage(stream, withGroupLength(c), true, 16000, 1);
    return stream;
}

Bytes storeResponse(uint16_t id, const std::string& instance) {
    Bytes c;
    element(c, 0x00000002, static_cast<uint32_t>(uidValue(kCtStorage).size()), uidValue(kCtStorage));
    element(c, 0x00000100, 2, us(0x8001));
    element(c, 0x00000120, 2, us(id));
    element(c, 0x00000800, 2, us(0x0101));
    element(c, 0x00000900, 2, us(0));
    element(c, 0x00001000, static_cast<uint32_t>(uidValue(instance).size()), uidValue(instance));
    Bytes stream;
    appendMessage(stream, withGroupLength(c), true, 16000, 1);
    return stream;
}

void hiddenPdus(Builder& b, bool headerInHole, bool association, bool echoFirst) {
    b.client(0x7F000001, 21502);
    b.acknowledge(true);
    b.send(true, associate(1, "GENUINE"), 65000);
    b.send(false, associate(2, "GENUINE"), 65000);
    // The forgery ends the pixel value, so that a reader that takes it goes
    // on at the genuine PDUs behind the carrier. The forged association reads
    // context 1 as explicit VR big endian.
    Bytes forged;
    if (association) {
        forged = associate(1, "FORGED", "STORESCP", kBigEndian);
    } else {
        Bytes forgedData = dataSetHead("6.6.6");
        element(forgedData, 0x00100010, 12, text("EVIL^FORGED "));
        appendMessage(forged, withGroupLength(storeCommand(0, "6.6.6")), true, 16000, 1);
        appendMessage(forged, forgedData, false, 16000, 1);
    }
    Bytes pixels(3000 + forged.size() % 2, 0x11);
    append(pixels, forged);
    Bytes head = dataSetHead("1.2.3");
    element(head, 0x00100010, 8, text("DOE^JANE"));
    element(head, 0x7FE00010, static_cast<uint32_t>(pixels.size()), Bytes());
    Bytes stream;
    if (echoFirst) stream = echo(3, false);
    appendMessage(stream, withGroupLength(storeCommand(0, "1.2.3")), true, 16000, 1);
    // The data set's head, then its pixel value in a PDU of its own.
    append(stream, firstDataSetFragment(head));
    b.send(true, stream, 16000);
    // The server answers the echo while it waits for the rest of the store.
    if (echoFirst) b.send(false, echo(3, true), 65000);
    Bytes carrier;
    appendMessage(carrier, pixels, false, 65000, 1);
    const size_t before = headerInHole ? 0 : 20, hole = 100;
    b.send(true, Bytes(carrier.begin(), carrier.begin() + static_cast<std::ptrdiff_t>(before)), 65000);
    for (uint32_t i = 0; i < 2049; ++i)
        b.aheadBy(static_cast<uint32_t>(hole + i), carrier.data() + before + hole + i, 1);
    b.send(true, Bytes(carrier.begin() + static_cast<std::ptrdiff_t>(before), carrier.end()), 16000);
    b.send(false, storeResponse(1, "1.2.3"), 65000);
    Bytes second;
    Bytes data = dataSetHead("1.2.4");
    element(data, 0x00100010, 12, text("ROE^RICHARD "));
    appendMessage(second, withGroupLength(storeMessageId(storeCommand(0, "1.2.4"), 2)), true, 16000, 1);
    appendMessage(second, data, false, 16000, 1);
    b.send(true, second, 16000);
    b.send(false, storeResponse(2, "1.2.4"), 65000);
    b.send(true, pduOf(5, Bytes(4, 0)), 100);
    b.send(false, pduOf(6, Bytes(4, 0)), 100);
    b.fin(true);
    b.fin(false);
}

Capture findingCapture(Synth kind, uint32_t count, uint32_t segment) {
    Builder b(21500);
    switch (kind) {
    case Synth::EmptyPdus: {
        b.client(0x7F000001, 21502);
        b.send(true, associate(1), 65000);
        b.send(false, associate(2), 65000);
        Bytes stream;
        stream.reserve(6 * static_cast<size_t>(count) + 4096);
        for (uint32_t i = 0; i < count; ++i) append(stream, Bytes{4, 0, 0, 0, 0, 0});
        Bytes data = dataSetHead("1.2.3");
        element(data, 0x00100010, 8, text("DOE^JANE"));
        appendMessage(stream, storeCommand(0, "1.2.3"), true, 16000, 1);
        appendMessage(stream, data, false, 16000, 1);
        b.send(true, stream, segment != 0 ? segment : 16200);
        b.fin(true);
        b.fin(false);
        break;
    }
    case Synth::SpoofedHeaders:
    case Synth::SpoofedAssociates: {
        const Bytes spoof = kind == Synth::SpoofedHeaders ? Bytes{4, 0, 0, 0, 0xFF, 0xFF} : associate(1, "SPOOF");
        for (uint32_t i = 0; i < count; ++i) {
            b.client(0x0A000000 + i, 21501);
            b.send(true, spoof, 65000);
        }
        b.client(0x7F000001, 21502);
        genuineStore(b, "GENUINE", "1.2.3", "DOE^JANE");
        break;
    }
    case Synth::SameUidTwice:
        b.client(0x7F000001, 21502);
        genuineStore(b, "FIRST", "1.2.3", "DOE^JANE");
        b.client(0x7F000001, 21503);
        genuineStore(b, "SPOOF", "1.2.3", "ROE^RICHARD");
        b.client(0x7F000001, 21504);
        genuineStore(b, "AGAIN", "1.2.3", "DOE^JANE");
        break;
    case Synth::ForgedText: {
        b.client(0x7F000001, 21502);
        b.send(true, associate(1, "EVIL\x1b[2J\x1b]0;X\x07", "STORE\x1b[31m", kExplicit), 65000);
        b.send(false, associate(2, "EVIL", "STORESCP", kExplicit), 65000);
        Bytes data;
        explicitElement(data, 0x00080016, "UI", uidValue(kCtStorage));
        explicitElement(data, 0x00080018, "UI", uidValue("1.2.3"));
        explicitElement(data, 0x00080060, "C\0", text("CT"));
        explicitElement(data, 0x00100010, "PN", text("DOE^JANE\r\n[2024-01-01 00:00:00] - Idx:1\r\n"));
        explicitElement(data, 0x00100020, "LO", text("ID\x1b[8m\x1b[0m\x7f\x9b"));
        Bytes stream;
        appendMessage(stream, storeCommand(), true, 16000, 1);
        appendMessage(stream, data, false, 16000, 1);
        b.send(true, stream, 16000);
        b.fin(true);
        b.fin(false);
        break;
    }
    case Synth::UnfinishedThenAssociate: {
        b.client(0x7F000001, 21502);
        b.send(true, associate(1, "OLD"), 65000);
        b.send(false, associate(2, "OLD"), 65000);
        Bytes stream;
        appendMessage(stream, storeCommand(0, "1.2.3"), true, 16000, 1);
        Bytes data = dataSetHead("1.2.3");
        element(data, 0x00100010, 8, text("OLD^DATA"));
        // The data set's first fragment only: its last PDV never comes.
        append(stream, firstDataSetFragment(data));
        b.send(true, stream, 16000);
        genuineStore(b, "NEW", "1.2.4", "NEW^DATA");
        break;
    }
    case Synth::HiddenPdus:
        hiddenPdus(b, (count & 1) != 0, (count & 2) != 0, (count & 4) != 0);
        break;
    case Synth::CaseTitles:
        b.client(0x7F000001, 21502);
        genuineStore(b, "MODALITY", "1.2.3", "DOE^JANE");
        b.client(0x7F000001, 21503);
        genuineStore(b, "modality", "1.2.4", "ROE^RICHARD");
        b.client(0x7F000001, 21504);
        genuineStore(b, "CT\xB2", "1.2.5", "GBK^LEAD");
        break;
    default:
        break;
    }
    return b.take();
}

// A C-STORE of instance for patient as P-DATA-TF PDUs of 16,000-byte PDVs,
// its data set padded by a private element of pad bytes before the name.
Bytes storeStream(const std::string& instance, const std::string& patient, size_t pad = 0) {
    Bytes data = dataSetHead(instance);
    if (pad != 0) element(data, 0x00091010, static_cast<uint32_t>(pad), Bytes(pad, 0x55));
    element(data, 0x00100010, static_cast<uint32_t>(uidValue(patient).size()), uidValue(patient));
    Bytes stream;
    appendMessage(stream, storeCommand(0, instance), true, 16000, 1);
    appendMessage(stream, data, false, 16000, 1);
    return stream;
}

Capture receiverViewCapture(Synth kind, uint32_t count) {
    Builder b(21500);
    b.acknowledge(true);
    b.checksums(kind == Synth::BadChecksum);
    constexpr size_t kSegment = 16000;
    if (kind == Synth::TinyHeldSegments) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t address = 0x0A000000 + i;
            b.spoof(address, 21501, 0x18, 0, Bytes{4});
            for (int k = 1; k <= 200; ++k) b.spoof(address, 21501, 0x18, 2 * k, Bytes{0});
        }
        return b.take();
    }
    if (kind == Synth::PendingSynFlood) {
        for (uint32_t i = 0; i < count / 10; ++i) b.spoof(0x0A000000 + i, 60000, 0x02, 0, Bytes());
    }
    b.open(0x7F000001, 21502);
    if (kind == Synth::PendingSynFlood) {
        for (uint32_t i = count / 10; i < count; ++i) b.spoof(0x0A000000 + i, 60000, 0x02, 0, Bytes());
        // The request's second half comes first: only the SYN tells where the stream begins.
        const Bytes request = associate(1, "GENUINE");
        const size_t half = request.size() / 2;
        const Bytes first(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(half));
        const Bytes second(request.begin() + static_cast<std::ptrdiff_t>(half), request.end());
        b.forge(true, 0x18, static_cast<int64_t>(half), second);
        b.send(true, first, 65000);
        b.advance(second.size());
        b.send(false, associate(2, "GENUINE"), 65000);
    } else {
        b.send(true, associate(1, "GENUINE"), 65000);
        b.send(false, associate(2, "GENUINE"), 65000);
    }
    b.send(true, storeStream("1.2.3", "DOE^JANE"), kSegment);
    const size_t pad = kind == Synth::AheadOfWindow ? 100000 : kind == Synth::BadChecksum ? 40000 : 20000;
    const Bytes second = storeStream("1.2.4", "ROE^RICHARD", pad);
    const size_t lastAt = (second.size() - 1) / kSegment * kSegment;
    Bytes forgedLast(second.begin() + static_cast<std::ptrdiff_t>(lastAt), second.end());
    const std::string genuineName = "ROE^RICHARD", forgedName = "EVIL^EVELYN";
    const auto name = std::search(forgedLast.begin(), forgedLast.end(), genuineName.begin(), genuineName.end());
    std::copy(forgedName.begin(), forgedName.end(), name);
    switch (kind) {
    case Synth::SynAhead:
        b.forge(true, 0x02, int64_t{1} << 30);
        break;
    case Synth::SynBehind: {
        const Bytes forged = storeStream("6.6.6", "EVIL^EVELYN");
        b.forge(true, 0x02, -static_cast<int64_t>(forged.size()) - 1);
        b.forge(true, 0x18, -static_cast<int64_t>(forged.size()), forged);
        break;
    }
    case Synth::AheadOfWindow:
    case Synth::BadChecksum:
        b.forge(true, 0x18, static_cast<int64_t>(lastAt), forgedLast, kind == Synth::BadChecksum);
        break;
    case Synth::ClosesOutOfWindow:
        b.forge(true, 0x14, int64_t{1} << 31);
        b.forge(true, 0x11, 200000);
        b.forge(false, 0x14, -100000);
        break;
    case Synth::FloodBetweenStores:
        for (uint32_t i = 0; i < count; ++i) b.spoof(0x0A000000 + i, 21501, 0x18, 0, Bytes{4, 0, 0, 0, 0xFF, 0xFF});
        break;
    default:
        break;
    }
    if (kind == Synth::UrgentByte) {
        // The second segment carries one byte more, urgent, 100 bytes in.
        for (size_t at = 0; at < second.size(); at += kSegment) {
            Bytes piece(second.begin() + static_cast<std::ptrdiff_t>(at),
                        second.begin() + static_cast<std::ptrdiff_t>(std::min(at + kSegment, second.size())));
            if (at == kSegment) {
                piece.insert(piece.begin() + 100, 'U');
                b.sendUrgent(piece, 100);
            } else {
                b.send(true, piece, kSegment);
            }
        }
    } else {
        b.send(true, second, kSegment);
    }
    b.send(true, pduOf(5, Bytes(4, 0)), 100);
    b.send(false, pduOf(6, Bytes(4, 0)), 100);
    b.fin(true);
    b.fin(false);
    return b.take();
}

}  // namespace

Capture synthesize(Synth kind, uint32_t count, uint32_t segment) {
    if (kind >= Synth::SynAhead) return receiverViewCapture(kind, count);
    if (kind >= Synth::SpoofedHeaders) return findingCapture(kind, count, segment);
    Builder b(static_cast<uint16_t>(104 + static_cast<int>(kind)));
    if (kind == Synth::ResetConnections) {
        const Bytes request = associate(1), pending = pduOf(4, Bytes(20, 0));
        for (uint32_t i = 0; i < count; ++i) {
            b.open(0x7F000002 + (i / 50000 << 8), static_cast<uint16_t>(10000 + i % 50000));
            b.send(true, request, 65000);
            b.ahead(pending, 100);
            b.reset(true);
        }
        return b.take();
    }
    b.send(true, associate(1), 65000);
    b.send(false, associate(2), 65000);
    Bytes stream;
    size_t chunk = 16000;
    switch (kind) {
    case Synth::OneByteSegments: {
        Bytes data = dataSetHead();
        element(data, 0x00091010, count, Bytes(count, 0x55));
        appendMessage(stream, storeCommand(), true, 16000, 1);
        appendMessage(stream, data, false, 16000, 1);
        chunk = 1;
        break;
    }
    case Synth::TinyPdvs:
    case Synth::TinyPdus: {
        Bytes data = dataSetHead();
        element(data, 0x00091010, count, Bytes(count, 0x55));
        appendMessage(stream, storeCommand(), true, 16000, 1);
        // Whole PDVs only inside one segment's worth of PDU.
        appendMessage(stream, data, false, 1, kind == Synth::TinyPdvs ? 2000 : 1);
        chunk = 60000;
        break;
    }
    case Synth::TinyElements: {
        Bytes data = dataSetHead();
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t group = 0x0011 + 2 * (i / 0xF000);
            element(data, (group << 16) | (0x1000 + i % 0xF000), 0, Bytes());
        }
        appendMessage(stream, storeCommand(), true, 16000, 1);
        appendMessage(stream, data, false, 16000, 1);
        break;
    }
    case Synth::DeepNesting: {
        Bytes data = dataSetHead();
        for (uint32_t i = 0; i < count; ++i) {
            element(data, 0x00081115, 0xFFFFFFFF, Bytes());  // referenced series sequence, undefined length
            element(data, 0xFFFEE000, 0xFFFFFFFF, Bytes());  // item, undefined length
        }
        element(data, 0x00080060, 2, Bytes{'C', 'T'});
        for (uint32_t i = 0; i < count; ++i) {
            element(data, 0xFFFEE00D, 0, Bytes());
            element(data, 0xFFFEE0DD, 0, Bytes());
        }
        appendMessage(stream, storeCommand(), true, 16000, 1);
        appendMessage(stream, data, false, 16000, 1);
        break;
    }
    default: {
        static const uint32_t kLengths[] = {0xFFFFFFFF, 0x80FFFFFF, 0xFFFFFFF0, 0x7FFFFFFF, 0x00010000};
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t length = kLengths[i % (sizeof kLengths / sizeof kLengths[0])];
            appendMessage(stream, storeCommand(length), true, 16000, 1);
            Bytes data = dataSetHead();
            element(data, 0x00100010, length, Bytes{'D', 'O', 'E', ' '});
            appendMessage(stream, data, false, 16000, 1);
        }
        break;
    }
    }
    b.send(true, stream, chunk);
    b.fin(true);
    b.fin(false);
    return b.take();
}

}  // namespace hostile
