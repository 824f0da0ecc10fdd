// Data-set decoding from a Buffer and encoding to a byte stream, by transfer
// syntax.
//
// Decoding a DIMSE message (command set or data set):
//
//     LinkedBuffer& message = ...;          // holds exactly the message's bytes
//     DcmDecoder decoder(&message, ts);     // command sets: TS_IMPLICIT_LITTLE
//     DcmDataSet dataSet;
//     decodeDataSet(decoder, dataSet);      // limit defaults to "no limit"
//     if (decoder.status != DECODE_OK) ... // report, handle nothing
//
// The decoder reads only bytes already queued in the input (IncomingCount()).
// The constructor sets the input's incoming byte order for ts.
//
// Values of US, SS, AT, OW, UL, SL, FL and FD are held little endian in memory.
// Encapsulated pixel data (7FE0,0010 of undefined length) is held as VR OB,
// undefined length, in a heap block of fragment records: u16 group, u16
// element, u32 length (little endian), then the fragment's bytes; the basic
// offset table is dropped and the run always ends with an (FFFE,E0DD) record.
#pragma once

#include <cstdint>
#include <ostream>

#include "dicom/bulk_values.h"
#include "dicom/element.h"
#include "dicom/refptr.h"
#include "dicom/tag.h"
#include "dicom/transfer_syntax.h"

class Buffer;

enum DcmDecodeStatus : int32_t {
    DECODE_OK = 0,
    DECODE_BAD_SEQUENCE_DELIMITER = 1,   // sequence delimiter with a length other than 0
    DECODE_ITEM_OUTSIDE_SEQUENCE = 2,    // item tag where a data element was expected
    DECODE_NOT_AN_ITEM = 3,              // other tag where an item was expected
    DECODE_STRAY_SEQUENCE_DELIMITER = 4, // sequence delimiter where a data element was expected
    DECODE_BAD_LENGTH = 5,               // length 0x80000000..0xFFFFFFFE, or no memory
    DECODE_TRUNCATED = 6,                // the input ended inside an element
    DECODE_TOO_DEEP = 7,                 // sequences nested deeper than DCM_MAX_SEQUENCE_DEPTH
};

// Deeper than any real data set; bounds the recursion a crafted message can cause.
constexpr uint32_t DCM_MAX_SEQUENCE_DEPTH = 64;

struct DcmDecoder {
    DcmDecoder(Buffer* in, DcmTransferSyntax syntax);

    Buffer* input;  // not owned
    DcmTransferSyntax ts;
    int32_t status = DECODE_OK;
    uint32_t depth = 0;  // sequences currently open

    // Values whose bytes past their first ones were not kept (see
    // bulk_values.h), in message order; none unless passedValues() was called.
    const DcmPassedValue* passed = nullptr;
    uint32_t passedCount = 0;
    uint32_t nextPassed = 0;
    uint64_t passedAhead = 0;  // bytes not kept of the values not yet read
    uint32_t keptAtStart = 0;  // bytes queued when the values were handed over

    // The input holds the message's kept bytes: each of the count values is
    // read as an element of its declared length holding its kept bytes, and
    // any other read that would run into bytes not kept ends the decoding as
    // truncated. Called before anything is read.
    void passedValues(const DcmPassedValue* values, uint32_t count);
};

// How element headers are read, for the intake that follows them as the bytes
// come: the VR an implicit VR element takes, and the VRs whose explicit header
// has a 32-bit length (also UN, as read where VRs are not in the stream).
DcmVR dcmImplicitVR(DcmTag tag);
bool dcmLongLengthVR(DcmVR vr);

// Empties target, then reads elements until the input is used up, limit bytes
// are consumed, an item delimitation or trailing padding element is met, or
// the status is set. Group length elements are dropped; a duplicate tag keeps
// the first element. Returns the bytes consumed.
uint32_t decodeDataSet(DcmDecoder& decoder, DcmDataSet& target, uint32_t limit = DCM_UNDEFINED_LENGTH);
// Reads one element; element is left null when none was made. Returns bytes consumed.
uint32_t readElement(DcmDecoder& decoder, DcmTag& tag, RefPtr<DcmElement>& element);
uint32_t readSequence(DcmDecoder& decoder, DcmSequence& sequence, uint32_t limit);
uint32_t readEncapsulated(DcmDecoder& decoder, DcmElement& element);

struct DcmEncoder {
    DcmEncoder(std::ostream& out, DcmTransferSyntax syntax) : output(&out), ts(syntax) {}

    std::ostream* output;  // not owned; binary mode
    DcmTransferSyntax ts;
};

// Writes the data set in ascending tag order. A data set whose lowest tag is
// in group 0000 or 0002 gets its group length element first. Sequences and
// items are written with undefined length and delimiters; encapsulated pixel
// data with an empty offset table. Returns the bytes written; the caller tests
// the stream's state.
uint32_t encodeDataSet(DcmEncoder& encoder, const DcmDataSet& dataSet);
uint32_t writeElement(DcmEncoder& encoder, DcmTag tag, const DcmElement& element);
uint32_t writeValue(DcmEncoder& encoder, DcmTag tag, const DcmElement& element);
uint32_t writeSequence(DcmEncoder& encoder, const DcmSequence& items);
uint32_t writeItem(DcmEncoder& encoder, const DcmDataSet& item);
uint32_t writeEncapsulated(DcmEncoder& encoder, const DcmElement& element);
void putU16(DcmEncoder& encoder, uint16_t v);
void putU32(DcmEncoder& encoder, uint32_t v);
void putTag(DcmEncoder& encoder, DcmTag tag);
