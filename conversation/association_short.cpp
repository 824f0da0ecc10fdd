// The short association PDUs: A-ASSOCIATE-RJ, A-RELEASE-RQ, A-RELEASE-RP and
// A-ABORT, each four fixed bytes behind the header.
#include "conversation/pdu_handlers.h"
#include "conversation/association_pdu.h"

#include "account/entry_text.h"
#include "account/log_entry.h"
#include "account/logger.h"
#include "support/workspace.h"

#include <cstdio>

namespace {

const char kUndefinedReason[] = "undefined value for reason!";

// A-ASSOCIATE-RJ texts (PS3.8 section 9.3.4), result and source by value.
const char* const kResultTexts[] = {nullptr, "rejected-permanent", "rejected-transient"};
const char* const kSourceTexts[] = {nullptr, "DICOM UL service-user",
                                    "DICOM UL service-provider (ACSE related function)",
                                    "DICOM UL service-provider (Presentation related function)"};

// Reasons 0 to 10 for sources 1 to 3; a reason above 10 reads as reason 0 of its source.
const char* const kReasonTexts[3][11] = {
    {kUndefinedReason, "no-reason-given", "application-context-name-not-supported",
     "calling-AE-title-not-recognized", "reserved", "reserved", "reserved", "called-AE-title-not-recognized",
     "reserved", "reserved", "reserved"},
    {kUndefinedReason, "no-reason-given", "protocol-version-not-supported", kUndefinedReason, kUndefinedReason,
     kUndefinedReason, kUndefinedReason, kUndefinedReason, kUndefinedReason, kUndefinedReason, kUndefinedReason},
    {"reserved", "temporary-congestion", "local-limit-exceeded", "reserved", "reserved", "reserved", "reserved",
     "reserved", "reserved", "reserved", "reserved"},
};

const char* resultText(uint8_t result) {
    return result >= 1 && result <= 2 ? kResultTexts[result] : "undefined value for Result!";
}
const char* sourceText(uint8_t source) {
    return source >= 1 && source <= 3 ? kSourceTexts[source] : "undefined value for Source!";
}
const char* reasonText(uint8_t source, uint8_t reason) {
    if (source < 1 || source > 3) return kUndefinedReason;
    return kReasonTexts[source - 1][reason <= 10 ? reason : 0];
}

// A short PDU taken whole from the front of the stream. Its fixed bytes at
// offsets 6 to 9; those a PDU shorter than that does not hold read as zero,
// since the bytes behind it belong to the next PDU.
struct ShortPdu {
    uint32_t size = 0;
    uint32_t length = 0;
    uint8_t field[4] = {0, 0, 0, 0};
};

// The PDU's framing, as framePdu reports it; the fields are read when it is whole.
PduProgress takeShortPdu(const dcmStream& stream, uint32_t pduLength, ShortPdu& pdu) {
    const PduProgress frame = framePdu(stream.m_buffer, pduLength);
    if (frame.needed != 0) return frame;
    pdu.size = frame.consumed;
    pdu.length = pdu.size - 6;
    std::memcpy(pdu.field, stream.m_buffer.data() + 6, pdu.length < 4 ? pdu.length : 4);
    return frame;
}

void writeReleaseBody(const ShortPdu& pdu, const EntryWriter& entries) {
    // Every association ends with two of these: written in place, not through snprintf.
    ScratchText body;
    TextBuilder text(body.text(), 48);
    text.add("Length: ");
    const int32_t length = static_cast<int32_t>(pdu.length);
    if (length < 0) text.add('-');
    text.addNumber(length < 0 ? 0u - pdu.length : pdu.length);
    text.add(" Reserved2: 0x");
    text.addHex(readBE32(pdu.field));
    text.add("\r\n");
    text.finish();
    entries.text(body.text());
}

}  // namespace

bool associationOutputWanted(const dcmStream& stream) {
    return stream.association().recorded() && theLogger().threshold() <= 2;
}

void appendUnknownItem(TextBuilder& text, uint8_t type) {
    text.add(entry_text::kUnknownItem);
    // A NUL would end the text in the window and hide the rest of the entry;
    // a line break or an escape would forge or hide lines.
    if (type == 0) {
        text.add('.');
    } else {
        const char c = static_cast<char>(type);
        appendVisible(text, &c, 1);
    }
    text.add(" ending\r\n");
}

PduProgress decodeAssociateRj(dcmStream& stream, uint32_t pduLength, const Direction& direction) {
    const EntryWriter entries = stream.entries();
    ShortPdu pdu;
    const PduProgress frame = takeShortPdu(stream, pduLength, pdu);
    if (frame.needed != 0) return frame;
    if (associationOutputWanted(stream)) {
        const uint8_t result = pdu.field[1], source = pdu.field[2], reason = pdu.field[3];
        entries.header(direction, stream.association().shortened() ? entry_text::kRejectedShort : entry_text::kAssociateRj);
        char text[256];
        std::snprintf(text, sizeof text, "Result: %d - %s\r\nSource: %d - %s\r\nReason: %d - %s\r\n", result,
                      resultText(result), source, sourceText(source), reason, reasonText(source, reason));
        entries.text(text);
        entries.end();
    }
    return frame;
}

PduProgress decodeReleaseRq(dcmStream& stream, uint32_t pduLength, const Direction& direction) {
    const EntryWriter entries = stream.entries();
    ShortPdu pdu;
    const PduProgress frame = takeShortPdu(stream, pduLength, pdu);
    if (frame.needed != 0) return frame;
    if (associationOutputWanted(stream)) {
        if (stream.association().shortened()) {
            entries.header(direction, entry_text::kReleasedShort);
        } else {
            entries.header(direction, entry_text::kReleaseRq);
            writeReleaseBody(pdu, entries);
        }
        entries.end();
    }
    return frame;
}

PduProgress decodeReleaseRp(dcmStream& stream, uint32_t pduLength, const Direction& direction) {
    const EntryWriter entries = stream.entries();
    ShortPdu pdu;
    const PduProgress frame = takeShortPdu(stream, pduLength, pdu);
    if (frame.needed != 0) return frame;
    if (associationOutputWanted(stream) && !stream.association().shortened()) {
        entries.header(direction, entry_text::kReleaseRp);
        writeReleaseBody(pdu, entries);
        entries.end();
    }
    return frame;
}

PduProgress decodeAbort(dcmStream& stream, uint32_t pduLength, const Direction& direction) {
    const EntryWriter entries = stream.entries();
    ShortPdu pdu;
    const PduProgress frame = takeShortPdu(stream, pduLength, pdu);
    if (frame.needed != 0) return frame;
    if (associationOutputWanted(stream)) {
        entries.header(direction, entry_text::kAbortRq);
        char text[64];
        std::snprintf(text, sizeof text, entry_text::kAbortFields, pdu.field[2], pdu.field[3]);
        entries.text(text);
        entries.end();
    }
    return frame;
}
