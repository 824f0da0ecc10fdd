#include "anonymize/follow.h"

#include <algorithm>
#include <cstdlib>

#include "anonymize/blank_frames.h"
#include "conversation/resync.h"
#include "conversation/tcp_stage.h"
#include "dicom/bulk_values.h"
#include "dicom/codec.h"
#include "dicom/transfer_syntax.h"
#include "support/wire.h"

namespace anon {
namespace {

constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10, kUrg = 0x20;

const char* const kNotDicom = "not DICOM";
const char* const kTls = "TLS";
const char* const kNoHandshake = "begun before the capture";
const char* const kGapFirst = "a hole before the A-ASSOCIATE";

}  // namespace

// One message (command or data set) as its fragments came: the bytes kept
// of it, and where each run of them lies in the stream. Long values pass by
// as the plug-in lets them (all but their first bytes are counted, not
// kept): nothing this tool replaces is that long, and what it blanks needs
// only its place.
struct Message {
    std::vector<uint8_t> kept;
    uint32_t size = 0;  // the message's bytes so far, kept or not
    std::vector<std::pair<uint32_t, uint64_t>> pieces;  // message offset, stream offset
    std::vector<std::pair<uint32_t, uint32_t>> passed;  // runs not kept: message offset, length
    DcmBulkValueWalker walker;
    bool active = false;
    uint8_t context = 0;
    bool command = false;

    void start(uint8_t contextId, bool isCommand, DcmTransferSyntax ts) {
        kept.clear();
        size = 0;
        pieces.clear();
        passed.clear();
        active = true;
        context = contextId;
        command = isCommand;
        if (isCommand) walker.forget();
        else walker.start(ts, nullptr);
    }
    void add(const uint8_t* data, uint32_t length, uint64_t at) {
        if (length == 0) return;
        pieces.emplace_back(size, at);
        while (length > 0) {
            bool keep;
            const uint32_t n = walker.next(data, length, keep);
            if (keep) kept.insert(kept.end(), data, data + n);
            else if (!passed.empty() && passed.back().first + passed.back().second == size) passed.back().second += n;
            else passed.emplace_back(size, n);
            size += n;
            data += n;
            length -= n;
        }
    }
    // The kept bytes [at, at + n) of the message; null when some were not kept.
    const uint8_t* bytes(uint32_t at, uint32_t n) const {
        uint32_t skipped = 0;
        for (const auto& run : passed) {
            if (run.first >= at + n) break;
            if (run.first + run.second > at) return nullptr;
            skipped += run.second;
        }
        return kept.data() + (at - skipped);
    }
    uint64_t streamOffset(uint32_t at) const {
        auto it = std::upper_bound(pieces.begin(), pieces.end(), std::make_pair(at, UINT64_MAX));
        --it;
        return it->second + (at - it->first);
    }
    uint32_t pieceEnd(uint32_t at) const {
        auto it = std::upper_bound(pieces.begin(), pieces.end(), std::make_pair(at, UINT64_MAX));
        return it == pieces.end() ? size : it->first;
    }
};

struct Follower::Connection {
    std::string key;
    int32_t client = -1, server = -1;
    uint32_t clientIsn = 0;
    uint32_t clientAddress = 0;
    uint16_t clientPort = 0;
    bool closed = false;  // reset, or both sides sent FIN: a SYN starts a new one
    bool proposed = false;  // a SYN came inside it; its SYN-ACK starts a new one
    uint32_t proposedIsn = 0;
    int8_t proposedScale = -1;
    bool finished[2] = {false, false};
    bool decided = false;  // an A-ASSOCIATE-RQ began the client's stream
    const char* unknown = nullptr;
    uint8_t syntaxes[256];
    Connection() { std::fill(std::begin(syntaxes), std::end(syntaxes), static_cast<uint8_t>(TS_IMPLICIT_LITTLE)); }
};

struct Follower::Direction : TcpStage::Sink {
    Follower* owner = nullptr;
    Connection* connection = nullptr;
    int32_t index = 0;
    bool client = false;
    TcpStage tcp;
    bool baseKnown = false;
    uint32_t base = 0;
    int64_t furthest = 0;
    uint64_t position = 0;  // the stream offset of the next byte released
    uint32_t urgentSeen = 0;  // urgent bytes the stage took out so far
    // Where the reading of the PDUs is, as their bytes come.
    enum class Read { Header, Whole, ItemHeader, Fragment, BlankRest, Search };
    Read state = Read::Header;
    uint8_t head[6] = {};
    uint32_t headHave = 0;
    uint64_t pduAt = 0;
    std::vector<uint8_t> pending;  // a PDU other than P-DATA-TF, or the bytes searched through
    uint64_t pendingAt = 0;
    uint32_t left = 0;      // bytes of the current PDU not yet read
    uint8_t item[6] = {};
    uint32_t itemHave = 0;
    uint32_t fragmentLeft = 0;
    uint8_t control = 0;
    PduSearch search;
    Message message;
    std::map<uint64_t, std::string> edits;
    // What the stage released: start -> end and the frame whose copy it took.
    std::map<uint64_t, std::pair<uint64_t, uint32_t>> taken;

    int64_t offsetOf(uint32_t seq) {
        const uint32_t expected = base + static_cast<uint32_t>(furthest);
        const int64_t at = furthest + static_cast<int32_t>(seq - expected);
        if (at > furthest) furthest = at;
        return at;
    }

    // The stage takes an urgent byte out of the stream right before the
    // bytes it releases next: offsets here stay sequence offsets.
    void skipUrgent() {
        position += tcp.counters().urgentBytes - urgentSeen;
        urgentSeen = tcp.counters().urgentBytes;
    }

    void onBytes(const uint8_t* data, uint32_t length, uint32_t packetIndex) override {
        skipUrgent();
        const uint64_t at = position;
        position += length;
        if (!taken.empty() && taken.rbegin()->second.first == at && taken.rbegin()->second.second == packetIndex)
            taken.rbegin()->second.first = at + length;
        else
            taken[at] = {at + length, packetIndex};
        feed(data, length, at);
    }

    void onGap(uint32_t missing, TcpStage::HoleSeen, uint32_t) override {
        skipUrgent();
        const uint64_t before = position;
        position += missing;
        if (connection->unknown != nullptr) return;
        if (before == 0 && !connection->decided) return owner->markUnknown(*connection, kGapFirst);
        lose();
        state = Read::Search;
        search.reset();
    }

    // Everything not yet walked of the message a hole cut is blanked: the
    // plug-in drops such a message, and its captured bytes cannot be checked.
    // So is what came of a PDU other than P-DATA-TF past its header.
    void lose() {
        if (message.active) {
            ++owner->m_counts.messagesLost;
            for (const auto& piece : message.pieces) blank(piece.second, message.pieceEnd(piece.first) - piece.first);
            message.active = false;
        }
        if (state == Read::Whole && pending.size() > 6) blank(pendingAt + 6, static_cast<uint32_t>(pending.size() - 6));
        if (state == Read::Search) blank(pendingAt, static_cast<uint32_t>(pending.size()));
        pending.clear();
        headHave = 0;
        state = Read::Header;
    }

    void blank(uint64_t at, uint32_t length) {
        if (length != 0) edits[at] = std::string(length, '\0');
    }

    void feed(const uint8_t* p, uint32_t n, uint64_t at) {
        while (n > 0 && connection->unknown == nullptr) {
            uint32_t take = 0;
            switch (state) {
                case Read::Search: {
                    if (pending.empty()) pendingAt = at;
                    pending.insert(pending.end(), p, p + n);
                    take = n;
                    uint32_t found = 0;
                    const HeaderSearch result = search.find(pending.data(), static_cast<uint32_t>(pending.size()),
                                                            kMaxPduLength, true, found);
                    blank(pendingAt, found);
                    if (result != HeaderSearch::Found) {
                        pending.erase(pending.begin(), pending.begin() + found);
                        pendingAt += found;
                        break;
                    }
                    std::vector<uint8_t> rest(pending.begin() + found, pending.end());
                    const uint64_t restAt = pendingAt + found;
                    pending.clear();
                    state = Read::Header;
                    feed(rest.data(), static_cast<uint32_t>(rest.size()), restAt);
                    return;
                }
                case Read::Header: {
                    if (headHave == 0) pduAt = at;
                    take = std::min(6 - headHave, n);
                    std::copy(p, p + take, head + headHave);
                    headHave += take;
                    if (headHave < 6) break;
                    headHave = 0;
                    const uint8_t type = head[0];
                    const uint32_t length = readBE32(head + 2);
                    if (!connection->decided && (!client || type != 0x01 || pduAt != 0 || length > kMaxPduLength)) {
                        const bool tls = head[0] == 0x16 && head[1] == 0x03;
                        owner->markUnknown(*connection, tls ? kTls : kNotDicom);
                        return;
                    }
                    if (type < 1 || type > 7 || length > kMaxPduLength) {
                        lose();
                        state = Read::Search;
                        search.reset();
                        // The search starts again one byte past this header.
                        const std::vector<uint8_t> again(head + 1, head + 6);
                        p += take;
                        n -= take;
                        at += take;
                        feed(again.data(), 5, pduAt + 1);
                        take = 0;
                        break;
                    }
                    left = length;
                    if (type == 0x04) {
                        itemHave = 0;
                        state = left == 0 ? Read::Header : Read::ItemHeader;
                    } else {
                        pending.assign(head, head + 6);
                        pendingAt = pduAt;
                        state = Read::Whole;
                        if (left == 0) {
                            pdu(pending.data(), 6, pendingAt);
                            pending.clear();
                            state = Read::Header;
                        }
                    }
                    break;
                }
                case Read::Whole:
                    take = std::min(left, n);
                    pending.insert(pending.end(), p, p + take);
                    left -= take;
                    if (left == 0) {
                        pdu(pending.data(), static_cast<uint32_t>(pending.size()), pendingAt);
                        pending.clear();
                        state = Read::Header;
                    }
                    break;
                case Read::ItemHeader: {
                    if (itemHave == 0 && left < 6) {
                        brokenItems();
                        break;
                    }
                    take = std::min(6 - itemHave, n);
                    std::copy(p, p + take, item + itemHave);
                    itemHave += take;
                    left -= take;
                    if (itemHave < 6) break;
                    itemHave = 0;
                    const uint32_t itemLength = readBE32(item);
                    if (itemLength < 2 || itemLength - 2 > left) {
                        brokenItems();
                        break;
                    }
                    control = item[5];
                    if (!message.active) {
                        const bool command = (control & 1) != 0;
                        const DcmTransferSyntax ts =
                            command ? TS_IMPLICIT_LITTLE : static_cast<DcmTransferSyntax>(connection->syntaxes[item[4]]);
                        message.start(item[4], command, ts);
                    }
                    fragmentLeft = itemLength - 2;
                    state = Read::Fragment;
                    if (fragmentLeft == 0) fragmentEnded();
                    break;
                }
                case Read::Fragment:
                    take = std::min(fragmentLeft, n);
                    message.add(p, take, at);
                    fragmentLeft -= take;
                    left -= take;
                    if (fragmentLeft == 0) fragmentEnded();
                    break;
                case Read::BlankRest:
                    take = std::min(left, n);
                    blank(at, take);
                    left -= take;
                    if (left == 0) state = Read::Header;
                    break;
            }
            p += take;
            n -= take;
            at += take;
        }
    }

    void fragmentEnded() {
        if ((control & 2) != 0) {
            owner->walk(*this, message);
            message.active = false;
        }
        state = left == 0 ? Read::Header : Read::ItemHeader;
    }

    // A PDU whose items do not add up: what follows in it is not checked.
    void brokenItems() {
        if (message.active) lose();
        state = left == 0 ? Read::Header : Read::BlankRest;
    }

    void pdu(const uint8_t* p, uint32_t length, uint64_t at) {
        const uint8_t type = p[0];
        if (type == 0x01 || type == 0x02) {
            if (type == 0x01 && client) connection->decided = true;
            return association(p, length, at);
        }
        // Four fixed bytes; anything beyond them is no part of such a PDU.
        if (length > 10) blank(at + 10, length - 10);
    }

    void association(const uint8_t* p, uint32_t length, uint64_t at) {
        if (length < 74) return blank(at + 6, length - 6);
        if (owner->m_settings.aeTitles) {
            for (uint32_t field : {10u, 26u}) {
                const std::string title(reinterpret_cast<const char*>(p + field), 16);
                const std::string replaced = owner->m_values.aeTitle(title);
                if (replaced != title) {
                    edits[at + field] = replaced;
                    ++owner->m_counts.elements;
                }
            }
        }
        for (uint32_t item = 74; item < length;) {
            const uint32_t itemLength = item + 4 <= length ? readBE16(p + item + 2) : 0;
            const uint32_t end = item + 4 + itemLength;
            const uint8_t kind = p[item];
            if (item + 4 > length || end > length ||
                !(kind == 0x10 || kind == 0x20 || kind == 0x21 || kind == 0x50)) {
                // Bytes that are no item of an A-ASSOCIATE are not checked.
                return blank(at + item, length - item);
            }
            if (p[0] == 0x02 && kind == 0x21 && itemLength >= 4) {
                const uint8_t context = p[item + 4];
                for (uint32_t sub = item + 8; sub + 4 <= end;) {
                    const uint32_t subLength = readBE16(p + sub + 2);
                    if (sub + 4 + subLength > end) break;
                    if (p[sub] == 0x40) {
                        uint32_t n = subLength;
                        while (n > 0 && (p[sub + 4 + n - 1] == 0 || p[sub + 4 + n - 1] == ' ')) --n;
                        DcmTransferSyntax ts = fromUID(reinterpret_cast<const char*>(p + sub + 4), n);
                        if (ts == TS_UNKNOWN) ts = TS_EXPLICIT_LITTLE;
                        connection->syntaxes[context] = static_cast<uint8_t>(ts);
                    }
                    sub += 4 + subLength;
                }
            }
            if (kind == 0x50) userIdentity(p, item + 4, end, at);
            item = end;
        }
    }

    // The user identity a requester sends (user name, passcode, a Kerberos
    // ticket or a SAML assertion) and the acceptor's answer are credentials:
    // their bytes are blanked, their lengths kept.
    void userIdentity(const uint8_t* p, uint32_t sub, uint32_t end, uint64_t at) {
        while (sub + 4 <= end) {
            const uint32_t subLength = readBE16(p + sub + 2);
            const uint32_t subEnd = sub + 4 + subLength;
            if (subEnd > end) return blank(at + sub + 4, end - sub - 4);
            if (p[sub] == 0x58 || p[sub] == 0x59) {
                // 0x58: type, a flag, then a primary and a secondary field;
                // 0x59: one field. Each field is a 16-bit length and its bytes.
                uint32_t field = sub + 4 + (p[sub] == 0x58 ? 2 : 0);
                const uint32_t fields = p[sub] == 0x58 ? 2 : 1;
                for (uint32_t i = 0; i < fields && field + 2 <= subEnd; ++i) {
                    const uint32_t fieldLength = readBE16(p + field);
                    const uint32_t stop = std::min(subEnd, field + 2 + fieldLength);
                    blank(at + field + 2, stop - (field + 2));
                    field = stop;
                }
                ++owner->m_counts.elements;
            }
            sub = subEnd;
        }
    }
};

namespace {

// The element walk over one whole message, with the offsets of its values.
class Walk {
public:
    Walk(const Message& message, DcmTransferSyntax ts)
        : m_message(message), m_size(message.size), m_explicit(tsExplicit(ts)), m_big(tsByteOrder(ts) != 1) {}

    struct Value {
        DcmTag tag;
        DcmVR vr;
        uint32_t at, length;
        bool removed;  // inside a sequence the profile removes
        bool top;
    };
    // Returns false at the first element that cannot be read; failedAt is
    // then where the walk stopped.
    template <class F>
    bool run(F&& visit) {
        uint32_t pos = 0;
        return dataSet(pos, m_size, 0, false, visit);
    }
    uint32_t failedAt = 0;

private:
    // Headers are always kept; one that was not is no header the plug-in reads.
    bool kept(uint32_t at, uint32_t n) const { return m_message.bytes(at, n) != nullptr; }
    uint16_t u16(uint32_t at) const {
        const uint8_t* p = m_message.bytes(at, 2);
        return static_cast<uint16_t>(m_big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
    }
    uint32_t u32(uint32_t at) const {
        const uint32_t a = u16(at), b = u16(at + 2);
        return m_big ? a << 16 | b : b << 16 | a;
    }
    bool fail(uint32_t at) {
        failedAt = at;
        return false;
    }

    template <class F>
    bool dataSet(uint32_t& pos, uint32_t end, uint32_t depth, bool removed, F& visit) {
        if (depth > DCM_MAX_SEQUENCE_DEPTH) return fail(pos);
        while (pos < end) {
            if (end - pos < 8 || !kept(pos, 8)) return fail(pos);
            const DcmTag tag = dcmTag(u16(pos), u16(pos + 2));
            if (tag == TAG_ITEM_DELIMITATION) {
                pos += 8;
                return true;
            }
            DcmVR vr;
            uint32_t length, header;
            if (m_explicit && dcmGroup(tag) != 0x0000 && dcmGroup(tag) != 0xFFFE) {
                const uint8_t* code = m_message.bytes(pos + 4, 2);
                vr = dcmVR(static_cast<char>(code[0]), static_cast<char>(code[1]));
                if (dcmLongLengthVR(vr)) {
                    if (end - pos < 12 || !kept(pos, 12)) return fail(pos);
                    length = u32(pos + 8);
                    header = 12;
                } else {
                    length = u16(pos + 6);
                    header = 8;
                }
            } else {
                vr = dcmImplicitVR(tag);
                length = u32(pos + 4);
                header = 8;
            }
            const uint32_t start = pos;
            pos += header;
            if (length == DCM_UNDEFINED_LENGTH) {
                if (tag == TAG_PIXEL_DATA) {
                    if (!fragments(pos, end, visit)) return false;
                    continue;
                }
                if (!sequence(pos, end, DCM_UNDEFINED_LENGTH, depth, removed || removes(tag), visit)) return false;
                continue;
            }
            if (length > end - pos) return fail(start);
            if (vr == VR_SQ) {
                if (!sequence(pos, pos + length, length, depth, removed || removes(tag), visit)) return false;
                continue;
            }
            visit(Value{tag, vr, pos, length, removed, depth == 0});
            pos += length;
        }
        return true;
    }

    static bool removes(DcmTag tag) {
        if (dcmGroup(tag) & 1) return true;
        const ProfileRow* row = profileRow(tag);
        return row != nullptr && (row->action == Action::Remove || row->action == Action::Zero ||
                                  row->action == Action::Dummy);
    }

    template <class F>
    bool sequence(uint32_t& pos, uint32_t end, uint32_t length, uint32_t depth, bool removed, F& visit) {
        const bool undefined = length == DCM_UNDEFINED_LENGTH;
        while (pos < end) {
            if (end - pos < 8 || !kept(pos, 8)) return fail(pos);
            const DcmTag tag = dcmTag(u16(pos), u16(pos + 2));
            const uint32_t itemLength = u32(pos + 4);
            pos += 8;
            if (tag == TAG_SEQUENCE_DELIMITATION) return undefined || fail(pos - 8);
            if (tag != TAG_ITEM) return fail(pos - 8);
            if (itemLength == DCM_UNDEFINED_LENGTH) {
                if (!dataSet(pos, end, depth + 1, removed, visit)) return false;
            } else {
                if (itemLength > end - pos) return fail(pos - 8);
                uint32_t inner = pos;
                if (!dataSet(inner, pos + itemLength, depth + 1, removed, visit)) return false;
                pos += itemLength;
            }
        }
        return !undefined || fail(pos);
    }

    template <class F>
    bool fragments(uint32_t& pos, uint32_t end, F& visit) {
        bool table = true;
        while (pos < end) {
            if (end - pos < 8 || !kept(pos, 8)) return fail(pos);
            const DcmTag tag = dcmTag(u16(pos), u16(pos + 2));
            const uint32_t length = u32(pos + 4);
            pos += 8;
            if (tag == TAG_SEQUENCE_DELIMITATION) return true;
            if (tag != TAG_ITEM || length > end - pos) return fail(pos - 8);
            if (!table) visit(Value{TAG_PIXEL_DATA, VR_OB, pos, length, false, false});
            table = false;
            pos += length;
        }
        return fail(pos);
    }

    const Message& m_message;
    uint32_t m_size;
    bool m_explicit, m_big;
};

}  // namespace

Follower::Follower(const Settings& settings, Values& values) : m_settings(settings), m_values(values) {}
Follower::~Follower() = default;

Follower::Direction* Follower::direction(const TcpFrame& f, Connection*& connection, bool& fromClient) {
    const bool forward = f.src < f.dst || (f.src == f.dst && f.sport <= f.dport);
    std::string key(12, '\0');
    const uint32_t a = forward ? f.src : f.dst, b = forward ? f.dst : f.src;
    const uint16_t pa = forward ? f.sport : f.dport, pb = forward ? f.dport : f.sport;
    for (int i = 0; i < 4; ++i) {
        key[i] = static_cast<char>(a >> (8 * i));
        key[4 + i] = static_cast<char>(b >> (8 * i));
    }
    key[8] = static_cast<char>(pa);
    key[9] = static_cast<char>(pa >> 8);
    key[10] = static_cast<char>(pb);
    key[11] = static_cast<char>(pb >> 8);
    const bool syn = (f.flags & kSyn) != 0, ack = (f.flags & kAck) != 0;
    auto it = m_live.find(key);
    connection = it == m_live.end() ? nullptr : it->second;
    // A SYN on a connection that has not ended starts a new one only once
    // the other side's SYN-ACK acknowledges it, as a receiver takes it (and
    // the plug-in): until then it is one the connection ignores.
    bool renewed = false;
    uint32_t isn = f.seq;
    int8_t scale = f.windowScale;
    if (syn && connection != nullptr) {
        const bool fromItsClient = f.src == connection->clientAddress && f.sport == connection->clientPort;
        if (!ack && fromItsClient && !connection->closed && f.seq != connection->clientIsn) {
            connection->proposed = true;
            connection->proposedIsn = f.seq;
            connection->proposedScale = f.windowScale;
        }
        renewed = !ack && connection->closed && f.seq != connection->clientIsn;
        if (ack && !fromItsClient && connection->proposed && f.ack == connection->proposedIsn + 1) {
            renewed = true;
            isn = connection->proposedIsn;
            scale = connection->proposedScale;
        }
    }
    if (renewed) {
        for (int32_t d : {connection->client, connection->server}) m_directions[d]->tcp.close(false, 0, f.number, *m_directions[d]);
        connection = nullptr;
    }
    if (connection == nullptr) {
        m_connections.emplace_back(new Connection);
        connection = m_connections.back().get();
        connection->key = key;
        m_live[key] = connection;
        ++m_counts.connections;
        for (int i = 0; i < 2; ++i) {
            m_directions.emplace_back(new Direction);
            Direction& d = *m_directions.back();
            d.owner = this;
            d.connection = connection;
            d.index = static_cast<int32_t>(m_directions.size() - 1);
            d.client = i == 0;
        }
        const int32_t first = static_cast<int32_t>(m_directions.size() - 2);
        connection->client = first;
        connection->server = first + 1;
        // Which side the client is: its frames run from the first sender,
        // unless that frame is a SYN-ACK.
        connection->clientIsn = syn && !ack ? f.seq : 0;
        connection->clientAddress = syn && ack ? f.dst : f.src;
        connection->clientPort = syn && ack ? f.dport : f.sport;
        if (!syn) markUnknown(*connection, kNoHandshake);
        if (renewed && ack) {
            // The SYN this SYN-ACK confirms came before, on the old connection.
            Direction& c = *m_directions[connection->client];
            connection->clientIsn = isn;
            c.tcp.syn(isn, scale);
            c.baseKnown = true;
            c.base = isn + 1;
        }
    }
    fromClient = f.src == connection->clientAddress && f.sport == connection->clientPort;
    return m_directions[fromClient ? connection->client : connection->server].get();
}

void Follower::markUnknown(Connection& connection, const char* reason) {
    if (connection.unknown != nullptr) return;
    connection.unknown = reason;
    for (int32_t d : {connection.client, connection.server}) {
        m_directions[d]->pending.clear();
        m_directions[d]->message.active = false;
    }
}

void Follower::frame(const TcpFrame& f) {
    if (m_places.size() < f.number) m_places.resize(f.number);
    Connection* connection = nullptr;
    bool fromClient = false;
    Direction* d = direction(f, connection, fromClient);
    Direction& peer = *m_directions[fromClient ? connection->server : connection->client];
    const bool syn = (f.flags & kSyn) != 0, ack = (f.flags & kAck) != 0;
    if (syn) {
        if (!d->tcp.started()) {
            d->tcp.syn(f.seq, f.windowScale);
            d->baseKnown = true;
            d->base = f.seq + 1;
        }
        peer.tcp.peerSyn(f.windowScale);
    }
    if (ack) peer.tcp.advertised(f.ack, f.window, syn);
    const uint32_t seq = syn ? f.seq + 1 : f.seq;
    FramePlace& place = m_places[f.number - 1];
    place.direction = d->index;
    if (!d->baseKnown) {
        // Picked up in the middle: offsets count from its first payload byte.
        d->baseKnown = true;
        d->base = seq;
    }
    place.offset = d->offsetOf(seq);
    place.length = f.captured;
    if (ack && f.captured > 0) {
        TcpStage::Segment s;
        s.seq = seq;
        s.captured = f.captured;
        s.promised = f.promised;
        s.urgent = (f.flags & kUrg) != 0 ? f.urgent : 0;
        s.checksum = f.checksum;
        d->tcp.segment(s, f.payload, f.number, *d);
    }
    const bool reset = (f.flags & kRst) != 0, fin = !reset && (f.flags & kFin) != 0;
    if (!reset && !fin) return;
    const uint32_t end = seq + f.promised;
    if (!(reset ? d->tcp.acceptsReset(seq) : d->tcp.acceptsFin(end))) return;
    d->tcp.close(true, end, f.number, *d);
    if (reset) peer.tcp.close(false, 0, f.number, peer);
    if (fin) connection->finished[fromClient ? 0 : 1] = true;
    if (reset || (connection->finished[0] && connection->finished[1])) connection->closed = true;
}

void Follower::finish() {
    for (auto& d : m_directions) {
        d->tcp.close(false, 0, 0, *d);
        if (d->connection->unknown == nullptr) d->lose();
    }
    for (auto& c : m_connections) {
        if (c->unknown != nullptr) ++m_counts.unknown[c->unknown];
        else ++m_counts.followed;
    }
    // A frame that carries bytes an earlier frame brought gets that frame's
    // rewritten copy: each such run is kept when the earlier one is written.
    for (uint32_t number = 1; number <= m_places.size(); ++number) {
        const FramePlace& p = m_places[number - 1];
        if (p.direction < 0 || p.length == 0 || p.offset < 0) continue;
        for (const Span& s : spans(p.direction, static_cast<uint64_t>(p.offset), static_cast<uint64_t>(p.offset) + p.length))
            if (s.taken != 0 && s.taken < number) m_resent[s.taken].emplace_back(s.start, s.end);
    }
}

std::vector<Span> Follower::spans(int32_t direction, uint64_t from, uint64_t to) const {
    std::vector<Span> out;
    const auto& taken = m_directions[direction]->taken;
    auto it = taken.upper_bound(from);
    if (it != taken.begin()) --it;
    uint64_t at = from;
    for (; it != taken.end() && it->first < to && at < to; ++it) {
        const uint64_t start = std::max(it->first, at), end = std::min(it->second.first, to);
        if (end <= start) continue;
        if (start > at) out.push_back(Span{at, start, 0});
        out.push_back(Span{start, end, it->second.second});
        at = end;
    }
    if (at < to) out.push_back(Span{at, to, 0});
    return out;
}

const std::vector<std::pair<uint64_t, uint64_t>>& Follower::resent(uint32_t frameNumber) const {
    static const std::vector<std::pair<uint64_t, uint64_t>> none;
    const auto it = m_resent.find(frameNumber);
    return it == m_resent.end() ? none : it->second;
}

const FramePlace& Follower::place(uint32_t frameNumber) const {
    static const FramePlace none;
    return frameNumber >= 1 && frameNumber <= m_places.size() ? m_places[frameNumber - 1] : none;
}

bool Follower::directionDropped(int32_t direction) const {
    return !m_settings.keepUnknown && m_directions[direction]->connection->unknown != nullptr;
}

bool Follower::followed(int32_t direction) const { return m_directions[direction]->connection->unknown == nullptr; }

const std::map<uint64_t, std::string>& Follower::edits(int32_t direction) const {
    static const std::map<uint64_t, std::string> none;
    const Direction& d = *m_directions[direction];
    return d.connection->unknown != nullptr ? none : d.edits;
}

// Records the replacement of message bytes [at, at + text's size), split
// over the runs of the stream they came in.
static void record(Follower::Direction& d, const Message& m, uint32_t at, const std::string& text) {
    uint32_t done = 0;
    while (done < text.size()) {
        const uint32_t from = at + done;
        const uint32_t run = std::min<uint32_t>(m.pieceEnd(from) - from, static_cast<uint32_t>(text.size()) - done);
        d.edits[m.streamOffset(from)] = text.substr(done, run);
        done += run;
    }
}

void Follower::walk(Direction& d, const Message& m) {
    const DcmTransferSyntax ts =
        m.command ? TS_IMPLICIT_LITTLE : static_cast<DcmTransferSyntax>(d.connection->syntaxes[m.context]);
    Walk walk(m, ts);
    const Options& o = m_settings.profile;
    ImageShape shape;
    uint32_t frames = 1;
    std::vector<std::pair<uint32_t, uint32_t>> fragments;  // message offset, length
    const bool ok = walk.run([&](const Walk::Value& v) {
        if (v.length == 0) return;
        const uint8_t* bytes = m.bytes(v.at, v.length);
        if (v.top && bytes != nullptr) {
            // What a blank frame must show: encapsulated syntaxes are little endian.
            const uint32_t number = v.length >= 2 ? static_cast<uint32_t>(bytes[0] | bytes[1] << 8) : 0;
            if (v.tag == dcmTag(0x0028, 0x0010)) shape.rows = number;
            if (v.tag == dcmTag(0x0028, 0x0011)) shape.columns = number;
            if (v.tag == dcmTag(0x0028, 0x0002)) shape.samples = number;
            if (v.tag == dcmTag(0x0028, 0x0100)) shape.bitsAllocated = number;
            if (v.tag == dcmTag(0x0028, 0x0008)) frames = static_cast<uint32_t>(std::atol(std::string(reinterpret_cast<const char*>(bytes), v.length).c_str()));
        }
        // A value that passed by is longer than anything replaced here: one
        // the profile names is blanked.
        const std::string value = bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes), v.length)
                                                   : std::string(v.length, '\0');
        DcmVR vr = v.vr;
        if (vr == VR_UN) vr = dcmImplicitVR(v.tag);
        const ProfileRow* row = profileRow(v.tag);
        std::string replaced = value;
        if (v.tag == TAG_PIXEL_DATA && !v.removed) {
            if (!m_settings.blankPixels) return;
            if (!v.top) {
                // A fragment: blanked once the walk has seen them all.
                fragments.emplace_back(v.at, v.length);
                return;
            }
            replaced.assign(value.size(), '\0');
        } else if ((dcmGroup(v.tag) & 1) != 0 && dcmGroup(v.tag) > 0x0008) {
            replaced = Values::blank(value, vr);
        } else if (row != nullptr && row->action == Action::Uid) {
            if (o.retainUids && row->retainUid) return;
            replaced = m_values.uid(value);
        } else if (vr == VR_AE && m_settings.aeTitles && (row == nullptr || v.tag == dcmTag(0x0040, 0x0241))) {
            replaced = m_values.aeTitle(value);
        } else if (row != nullptr && row->action == Action::Keep) {
            return;
        } else if (row != nullptr || v.removed) {
            const Action action = row != nullptr ? row->action : Action::Remove;
            // The options keep what their column says; a value inside a removed
            // sequence that has no row of its own, by its VR.
            const bool temporal = vr == VR_DA || vr == VR_DT || vr == VR_TM;
            if (o.retainDates && (row != nullptr ? row->retainDate : temporal)) return;
            if (vr == VR_DA || vr == VR_DT) {
                replaced = m_values.dates(value, vr);
            } else if (vr == VR_TM) {
                replaced = Values::blank(value, vr);
            } else if (vr == VR_UI) {
                if (o.retainUids && (row == nullptr || row->retainUid)) return;
                replaced = m_values.uid(value);
            } else if (row != nullptr && row->descriptor && o.cleanDescriptors && bytes != nullptr) {
                m_pendingClean.push_back(PendingClean{d.index, value, {}});
                PendingClean& pending = m_pendingClean.back();
                for (uint32_t done = 0; done < v.length;) {
                    const uint32_t from = v.at + done;
                    const uint32_t run = std::min(m.pieceEnd(from) - from, v.length - done);
                    pending.runs.emplace_back(m.streamOffset(from), run);
                    done += run;
                }
                ++m_counts.elements;
                return;
            } else if (vr == VR_PN && action != Action::Remove) {
                replaced = m_values.pseudonym(value, true);
            } else if (textVR(vr) && (action == Action::Dummy || (row != nullptr && row->pseudonym))) {
                replaced = m_values.pseudonym(value, false);
            } else {
                if (textVR(vr)) m_values.noteIdentifying(value);
                replaced = Values::blank(value, vr);
            }
        } else {
            return;
        }
        if (bytes == nullptr) replaced = Values::blank(value, v.tag == TAG_PIXEL_DATA ? VR_OB : vr);
        else if (replaced == value) return;
        ++m_counts.elements;
        record(d, m, v.at, replaced);
    });
    if (!ok) {
        // What cannot be walked cannot be checked: its bytes are blanked.
        ++m_counts.messagesLost;
        record(d, m, walk.failedAt, std::string(m.size - walk.failedAt, '\0'));
    }
    if (!fragments.empty()) blankFragments(d, m, ts, shape, frames, fragments);
}

void Follower::blankFragments(Direction& d, const Message& m, DcmTransferSyntax ts, const ImageShape& shape,
                              uint32_t frames, const std::vector<std::pair<uint32_t, uint32_t>>& fragments) {
    // One frame in each fragment, or a single frame over all of them: its
    // blank stream is cut where the fragments were.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> frameFragments;
    if (frames <= 1) frameFragments.push_back(fragments);
    else if (frames == fragments.size())
        for (const auto& f : fragments) frameFragments.push_back({f});
    std::string why = "the frames of " + std::to_string(frames) + " cannot be told apart in " +
                      std::to_string(fragments.size()) + " fragments";
    for (const auto& pieces : frameFragments) {
        uint32_t length = 0;
        for (const auto& f : pieces) length += f.second;
        std::string blank;
        if (!blankFrame(ts, shape, length, blank, why)) {
            frameFragments.clear();
            break;
        }
        uint32_t done = 0;
        for (const auto& f : pieces) {
            record(d, m, f.first, blank.substr(done, f.second));
            done += f.second;
        }
        ++m_counts.elements;
    }
    if (frameFragments.empty() && m_refusal.empty()) m_refusal = "--blank-pixels: " + why;
}

void Follower::cleanDescriptors() {
    for (const PendingClean& p : m_pendingClean) {
        const std::string cleaned = m_values.clean(p.original);
        if (cleaned == p.original) continue;
        size_t done = 0;
        for (const auto& run : p.runs) {
            m_directions[p.direction]->edits[run.first] = cleaned.substr(done, run.second);
            done += run.second;
        }
    }
    m_pendingClean.clear();
}

}  // namespace anon
