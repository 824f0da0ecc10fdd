// A-ASSOCIATE-RQ and A-ASSOCIATE-AC: AE titles, the variable items with their
// sub-items, and what they tell the association: the abstract syntaxes its
// recording is decided by, its log file, the map from presentation context ID
// to transfer syntax and the maximum PDU length each side receives.
#include "conversation/pdu_handlers.h"
#include "conversation/association_pdu.h"

#include "account/entry_text.h"
#include "account/log_entry.h"
#include "support/text_builder.h"
#include "support/workspace.h"

#include <string_view>

namespace {

// The transfer syntax a context is decoded with when the answer names none.
const char kImplicitVrLittleEndian[] = "1.2.840.10008.1.2";

// Offsets of the fixed fields of both PDUs; the variable items start behind them.
constexpr uint32_t kCalledTitleOffset = 10;
constexpr uint32_t kCallingTitleOffset = 26;
constexpr uint32_t kTitleSize = 16;
constexpr uint32_t kFirstItemOffset = 74;

// Walks a list of (type, reserved, 2-byte length, value) entries that fills
// n bytes. A length that runs past the end yields the value cut at the end
// and ends the walk there; a header that does not fit ends it at once.
class SubItemWalk {
public:
    SubItemWalk(const uint8_t* p, uint32_t n) : m_p(p), m_n(n) {}
    bool next(const uint8_t*& value, uint32_t& length) {
        if (m_n - m_pos < 4) return false;
        const uint32_t declared = readBE16(m_p + m_pos + 2);
        const uint32_t available = m_n - m_pos - 4;
        value = m_p + m_pos + 4;
        length = declared <= available ? declared : available;
        m_pos = declared <= available ? m_pos + 4 + declared : m_n;
        return true;
    }

private:
    const uint8_t* m_p;
    uint32_t m_n;
    uint32_t m_pos = 0;
};

struct ItemContext {
    dcmAssociation& association;
    TextBuilder& text;
    // The maximum PDU length the sender receives, when its user information names one.
    bool announced = false;
    uint32_t maximum = 0;
};

inline void addNumberLine(TextBuilder& text, std::string_view label, uint32_t n) {
    text.add(label.data(), label.size());
    text.addNumber(n);
    text.add("\r\n");
}

// A line of a field's text, appended straight from the PDU: the item text
// holds hundreds of UIDs, and a string for each would cost an allocation.
inline void addFieldLine(TextBuilder& text, std::string_view label, const uint8_t* field, uint32_t length) {
    text.add(label.data(), label.size());
    appendVisible(text, reinterpret_cast<const char*>(field), length);
    text.add("\r\n");
}

void applicationContext(ItemContext& c, const uint8_t* value, uint32_t length) {
    addFieldLine(c.text, entry_text::kApplicationContext, value, fieldLength(value, length));
}

// The 4 fixed bytes of a presentation context: ID, reserved, result, reserved.
constexpr uint32_t kContextFixedSize = 4;

void proposedContext(ItemContext& c, const uint8_t* value, uint32_t length) {
    if (length < kContextFixedSize) return;
    const uint8_t id = value[0];
    addNumberLine(c.text, entry_text::kContextId, id);
    SubItemWalk walk(value + kContextFixedSize, length - kContextFixedSize);
    const uint8_t* sub = nullptr;
    uint32_t subLength = 0;
    const uint32_t abstractLength = walk.next(sub, subLength) ? fieldLength(sub, subLength) : 0;
    addFieldLine(c.text, entry_text::kAbstractSyntax, sub, abstractLength);
    c.association.proposed(sub, abstractLength);
    bool entered = false;
    while (walk.next(sub, subLength)) {
        const uint32_t nameLength = fieldLength(sub, subLength);
        addFieldLine(c.text, entry_text::kTransferSyntax, sub, nameLength);
        if (!entered && nameLength != 0) {
            c.association.syntaxes().set(id, sub, nameLength);
            entered = true;
        }
    }
}

struct ContextResult {
    uint8_t result;
    std::string_view text;
};
const ContextResult kContextResults[] = {
    {0, "PresContextAccept Result: Accept\r\n"},
    {3, "PresContextAccept Result: Reject AbstractSyntax\r\n"},
    {4, "PresContextAccept Result: Reject TransferSyntax\r\n"},
};
constexpr std::string_view kOtherResult = "PresContextAccept Result: Reject\r\n";

void answeredContext(ItemContext& c, const uint8_t* value, uint32_t length) {
    if (length < kContextFixedSize) return;
    const uint8_t id = value[0], result = value[2];
    addNumberLine(c.text, entry_text::kContextId, id);
    std::string_view resultLine = kOtherResult;
    for (const ContextResult& r : kContextResults) {
        if (r.result == result) resultLine = r.text;
    }
    c.text.add(resultLine.data(), resultLine.size());
    // The context's transfer syntax is the last one named, Implicit VR Little
    // Endian when none is.
    const uint8_t* named = reinterpret_cast<const uint8_t*>(kImplicitVrLittleEndian);
    uint32_t namedLength = sizeof kImplicitVrLittleEndian - 1;
    SubItemWalk walk(value + kContextFixedSize, length - kContextFixedSize);
    const uint8_t* sub = nullptr;
    uint32_t subLength = 0;
    while (walk.next(sub, subLength)) {
        const uint32_t nameLength = fieldLength(sub, subLength);
        addFieldLine(c.text, entry_text::kTransferSyntax, sub, nameLength);
        if (nameLength != 0) {
            named = sub;
            namedLength = nameLength;
        }
    }
    c.association.syntaxes().set(id, named, namedLength);
}

// User information sub-items. The two number sub-items are taken as 8 bytes
// and the role selection as 8 + UID length bytes, as their layout demands,
// whatever their length field says; the texts as 4 + length bytes.
enum class UserValue { Number, TwoNumbers, RoleUid, Text };
struct UserSubItem {
    uint8_t type;
    UserValue kind;
    std::string_view label;
};
const UserSubItem kUserSubItems[] = {
    {0x51, UserValue::Number, entry_text::kMaxLength},
    {0x52, UserValue::Text, entry_text::kImplementationClass},
    {0x53, UserValue::TwoNumbers, entry_text::kAsyncOperations},
    {0x54, UserValue::RoleUid, entry_text::kRoleSelection},
    {0x55, UserValue::Text, entry_text::kImplementationVersion},
};

const UserSubItem* findUserSubItem(uint8_t type) {
    for (const UserSubItem& s : kUserSubItems) {
        if (s.type == type) return &s;
    }
    return nullptr;
}

// Decodes one sub-item at the front of the n bytes left in the item. Returns
// the bytes it covers, or 0 when it does not fit in the item: what lies inside
// has been shown and the walk ends.
uint32_t userSubItem(TextBuilder& text, const UserSubItem& s, const uint8_t* p, uint32_t n) {
    const uint8_t* value = p + 4;
    const uint32_t available = n - 4;
    switch (s.kind) {
    case UserValue::Number:
        if (available < 4) return 0;
        addNumberLine(text, s.label, readBE32(value));
        return 8;
    case UserValue::TwoNumbers:
        if (available < 4) return 0;
        text.add(s.label.data(), s.label.size());
        text.addNumber(readBE16(value));
        text.add(", ");
        addNumberLine(text, "", readBE16(value + 2));
        return 8;
    case UserValue::RoleUid: {
        if (available < 2) return 0;
        const uint32_t uidLength = readBE16(value);
        const uint32_t shown = uidLength <= available - 2 ? uidLength : available - 2;
        addFieldLine(text, s.label, value + 2, fieldLength(value + 2, shown));
        return available >= uidLength + 4 ? 8 + uidLength : 0;
    }
    case UserValue::Text: {
        const uint32_t length = readBE16(p + 2);
        addFieldLine(text, s.label, value, fieldLength(value, length <= available ? length : available));
        return length <= available ? 4 + length : 0;
    }
    }
    return 0;
}

void userInformation(ItemContext& c, const uint8_t* value, uint32_t length) {
    uint32_t pos = 0;
    while (pos < length) {
        const uint8_t type = value[pos];
        const UserSubItem* s = findUserSubItem(type);
        if (s == nullptr) {
            appendUnknownItem(c.text, type);
            return;
        }
        if (length - pos < 4) return;
        if (type == 0x51 && length - pos >= 8) {
            c.maximum = readBE32(value + pos + 4);
            c.announced = true;
        }
        const uint32_t covered = userSubItem(c.text, *s, value + pos, length - pos);
        if (covered == 0) return;
        pos += covered;
    }
}

typedef void (*ItemDecoder)(ItemContext& c, const uint8_t* value, uint32_t length);
struct ItemType {
    uint8_t type;
    ItemDecoder decode;
};
const ItemType kRequestItems[] = {{0x10, applicationContext}, {0x20, proposedContext}, {0x50, userInformation}};
const ItemType kAcceptItems[] = {{0x10, applicationContext}, {0x21, answeredContext}, {0x50, userInformation}};

template <size_t N>
void decodeItems(const ItemType (&table)[N], ItemContext& c, const uint8_t* pdu, uint32_t size) {
    uint32_t pos = kFirstItemOffset;
    while (pos < size) {
        const uint8_t type = pdu[pos];
        const ItemType* item = nullptr;
        for (const ItemType& t : table) {
            if (t.type == type) item = &t;
        }
        if (item == nullptr) {
            appendUnknownItem(c.text, type);
            return;
        }
        if (size - pos < 4) return;
        const uint32_t declared = readBE16(pdu + pos + 2);
        const uint32_t available = size - pos - 4;
        item->decode(c, pdu + pos + 4, declared <= available ? declared : available);
        if (declared > available) return;
        pos += 4 + declared;
    }
}

// An AE title field; a PDU too short to hold it gives what it holds.
std::string titleAt(const uint8_t* pdu, uint32_t size, uint32_t offset) {
    if (size <= offset) return std::string();
    return fieldText(pdu + offset, size - offset < kTitleSize ? size - offset : kTitleSize);
}

void addTitles(TextBuilder& text, const std::string& calling, const std::string& called) {
    text.add(entry_text::kCallingAe);
    appendVisible(text, calling.data(), calling.size());
    text.add("\r\n");
    text.add(entry_text::kCalledAe);
    appendVisible(text, called.data(), called.size());
    text.add("\r\n");
}

// The titles and the items of an association PDU, into out, its items told
// to the association; returns the length of the titles' part.
template <size_t N>
size_t associationText(std::string& out, const dcmStream& stream, const std::string& calling,
                       const std::string& called, const ItemType (&items)[N], const uint8_t* pdu, uint32_t size) {
    // The text of the items runs to about one and a half times their bytes
    // (a label for every UID); room for it up front spares the regrowing.
    TextBuilder text(out, 2 * static_cast<size_t>(size) + 64);
    addTitles(text, calling, called);
    const size_t titlesLength = text.size();
    // The PDU names every context's syntax anew.
    stream.association().syntaxes().clear();
    ItemContext context{stream.association(), text};
    decodeItems(items, context, pdu, size);
    if (context.announced) stream.association().announce(stream.side(), context.maximum);
    return titlesLength;
}

}  // namespace

PduProgress decodeAssociateRq(dcmStream& stream, uint32_t pduLength, const Direction& direction) {
    const EntryWriter entries = stream.entries();
    const PduProgress frame = framePdu(stream.m_buffer, pduLength);
    if (frame.needed != 0) return frame;
    const uint32_t size = frame.consumed;
    const uint8_t* pdu = stream.m_buffer.data();
    std::string called = titleAt(pdu, size, kCalledTitleOffset);
    std::string calling = titleAt(pdu, size, kCallingTitleOffset);

    // A request after anything but a request begins a new association on
    // the stream: a message the old one left unfinished is lost, and the new
    // one is decided, mapped and logged afresh.
    if (stream.m_lastPduType != 0 && stream.m_lastPduType != 1) {
        if (stream.m_dimse.reader != nullptr && stream.m_dimse.reader->messageStarted())
            entries.text(entry_text::kMessageLostNewRequest);
        stream.m_dimse.reader.reset();
        stream.m_dimse.lastCommandField = 0;
        stream.m_dimse.dataSetPending = false;
        stream.association().decideAfresh();
        stream.association().closeLog();
    }
    ScratchText body;
    const size_t titlesLength = associationText(body.text(), stream, calling, called, kRequestItems, pdu, size);

    // One log file per association: a repeated request keeps the file that
    // both directions already share. Opening it trims the titles, and the
    // entry shows them trimmed.
    if (stream.association().openLog(calling, called)) {
        std::string trimmed;
        TextBuilder titles(trimmed, titlesLength);
        addTitles(titles, calling, called);
        titles.finish();
        body.text().replace(0, titlesLength, trimmed);
    }

    if (associationOutputWanted(stream) && !stream.association().shortened()) {
        entries.header(direction, entry_text::kAssociateRq);
        entries.text(body.text());
        entries.end();
    }
    return frame;
}

PduProgress decodeAssociateAc(dcmStream& stream, uint32_t pduLength, const Direction& direction) {
    const EntryWriter entries = stream.entries();
    const PduProgress frame = framePdu(stream.m_buffer, pduLength);
    if (frame.needed != 0) return frame;
    const uint32_t size = frame.consumed;
    const uint8_t* pdu = stream.m_buffer.data();
    const std::string called = titleAt(pdu, size, kCalledTitleOffset);
    const std::string calling = titleAt(pdu, size, kCallingTitleOffset);

    ScratchText body;
    // The shortened account shows the titles alone.
    const size_t titlesLength = associationText(body.text(), stream, calling, called, kAcceptItems, pdu, size);

    if (associationOutputWanted(stream)) {
        const bool shortened = stream.association().shortened();
        entries.header(direction, shortened ? entry_text::kAcceptedShort : entry_text::kAssociateAc);
        const std::string& shown = body.text();
        entries.text(shown.data(), static_cast<int32_t>(shortened ? titlesLength : shown.size()));
        entries.end();
    }
    return frame;
}
