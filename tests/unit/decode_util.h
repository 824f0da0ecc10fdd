// Test helper: a data set decoded from a memory block as the P-DATA-TF reader
// decodes a message, its bytes queued in the message's accumulator.
#pragma once

#include "dicom/codec.h"
#include "support/byte_buffer.h"

#include <cstdint>

// The decoder's status; consumed, when not null, receives the bytes decoded.
inline int32_t decodeBytes(const uint8_t* data, uint32_t size, DcmTransferSyntax ts, DcmDataSet& target,
                           uint32_t* consumed = nullptr) {
    LinkedBuffer message;
    if (size != 0 && !message.Append(data, size)) return DECODE_BAD_LENGTH;
    DcmDecoder decoder(&message, ts);
    const uint32_t n = decodeDataSet(decoder, target);
    if (consumed != nullptr) *consumed = n;
    return decoder.status;
}
