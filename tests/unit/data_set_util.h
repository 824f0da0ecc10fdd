// Test helpers: numbers put into and read out of a data set as the decoder
// holds them, little endian in the element's bytes.
#pragma once

#include "dicom/element.h"

#include <cstdint>
#include <string>

inline DcmDataSet::iterator addUS(DcmDataSet& set, DcmTag tag, uint16_t v) {
    const char bytes[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    return set.addString(tag, VR_US, std::string(bytes, 2));
}

// The i-th US value, 0 when there is none.
inline uint16_t usAt(const DcmDataSet& set, DcmTag tag, uint32_t i) {
    uint16_t v = 0;
    return set.getUS(tag, i, v) ? v : 0;
}

// The i-th SL value, 0 when there is none.
inline int32_t slAt(const DcmDataSet& set, DcmTag tag, uint32_t i) {
    const DcmElement* e = set.get(tag);
    uint32_t v = 0;
    return e != nullptr && e->getU32(i, v) ? static_cast<int32_t>(v) : 0;
}

// A sequence element taking the items over, as the decoder makes one.
inline RefPtr<DcmElement> sequenceOf(DcmSequence* items) {
    RefPtr<DcmElement> e(new DcmElement(VR_SQ));
    e->setSequence(items);
    return e;
}
