// The short association PDUs: A-ASSOCIATE-RJ, A-RELEASE-RQ, A-RELEASE-RP and
// A-ABORT, each four fixed bytes behind the header.
#include "conversation/association.h"
#include "conversation/association_pdu.h"

#include "account/log_entry.h"
#include "account/logger.h"
#include "account/options.h"

#include <cstdio>

namespace {

// "协商拒绝": association rejected.
const char kRejectedTitle[] = "\xD0\xAD\xC9\xCC\xBE\xDC\xBE\xF8\r\n";
// "协商释放": association released.
const char kReleasedTitle[] = "\xD0\xAD\xC9\xCC\xCA\xCD\xB7\xC5\r\n";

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

bool takeShortPdu(dcmStream& stream, ShortPdu& pdu) {
    pdu.size = completePduSize(stream);
    if (pdu.size == 0) return false;
    pdu.length = pdu.size - 6;
    std::memcpy(pdu.field, stream.m_buffer.data() + 6, pdu.length < 4 ? pdu.length : 4);
    return true;
}

void writeReleaseBody(const ShortPdu& pdu, AssociationLog* logFile) {
    char text[64];
    std::snprintf(text, sizeof text, "Length: %d Reserved2: 0x%x\r\n", static_cast<int32_t>(pdu.length),
                  readBE32(pdu.field));
    writeLogText(text, 0, logFile);
}

}  // namespace

bool associationOutputWanted(const dcmStream& stream) { return stream.m_recorded && theLogger().threshold() <= 2; }

void appendUnknownItem(std::string& text, uint8_t type) {
    text += "unknown item: ";
    // A NUL would end the text in the window and hide the rest of the entry;
    // a line break or an escape would forge or hide lines.
    if (type == 0) {
        text += '.';
    } else {
        const char c = static_cast<char>(type);
        appendVisible(text, &c, 1);
    }
    text += " ending\r\n";
}

bool decodeAssociateRj(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort) {
    ShortPdu pdu;
    if (!takeShortPdu(stream, pdu)) return false;
    if (associationOutputWanted(stream)) {
        const uint8_t result = pdu.field[1], source = pdu.field[2], reason = pdu.field[3];
        writeEntryHeader(srcAddr, srcPort, dstAddr, dstPort, g_simpleRecord ? kRejectedTitle : "AA_RJ\r\n",
                         stream.m_logFile, stream.m_startIndex);
        char text[256];
        std::snprintf(text, sizeof text, "Result: %d - %s\r\nSource: %d - %s\r\nReason: %d - %s\r\n", result,
                      resultText(result), source, sourceText(source), reason, reasonText(source, reason));
        writeLogText(text, 0, stream.m_logFile);
        endLogEntry(stream.m_logFile);
    }
    stream.consume(pdu.size);
    return true;
}

bool decodeReleaseRq(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort) {
    ShortPdu pdu;
    if (!takeShortPdu(stream, pdu)) return false;
    if (associationOutputWanted(stream)) {
        if (g_simpleRecord) {
            writeEntryHeader(srcAddr, srcPort, dstAddr, dstPort, kReleasedTitle, stream.m_logFile,
                             stream.m_startIndex);
        } else {
            writeEntryHeader(srcAddr, srcPort, dstAddr, dstPort, "AR_RQ\r\n", stream.m_logFile,
                             stream.m_startIndex);
            writeReleaseBody(pdu, stream.m_logFile);
        }
        endLogEntry(stream.m_logFile);
    }
    stream.consume(pdu.size);
    return true;
}

bool decodeReleaseRp(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort) {
    ShortPdu pdu;
    if (!takeShortPdu(stream, pdu)) return false;
    if (associationOutputWanted(stream) && !g_simpleRecord) {
        writeEntryHeader(srcAddr, srcPort, dstAddr, dstPort, "AR_RP\r\n", stream.m_logFile, stream.m_startIndex);
        writeReleaseBody(pdu, stream.m_logFile);
        endLogEntry(stream.m_logFile);
    }
    stream.consume(pdu.size);
    return true;
}

bool decodeAbort(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort) {
    ShortPdu pdu;
    if (!takeShortPdu(stream, pdu)) return false;
    if (associationOutputWanted(stream)) {
        writeEntryHeader(srcAddr, srcPort, dstAddr, dstPort, "AB_RQ\r\n", stream.m_logFile, stream.m_startIndex);
        char text[64];
        std::snprintf(text, sizeof text, "Source: %d Reason: %d\r\n", pdu.field[2], pdu.field[3]);
        writeLogText(text, 0, stream.m_logFile);
        endLogEntry(stream.m_logFile);
    }
    stream.consume(pdu.size);
    return true;
}
