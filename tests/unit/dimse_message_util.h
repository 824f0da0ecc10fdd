// Test helpers: DIMSE messages and P-DATA-TF PDUs built byte by byte.
#pragma once

#include "pdu_test_util.h"

#include <string>

// One implicit VR little endian element: group, element, 32-bit length, value.
inline Bytes implicitElement(uint32_t tag, const Bytes& value) {
    Bytes out = {static_cast<uint8_t>(tag >> 16), static_cast<uint8_t>(tag >> 24), static_cast<uint8_t>(tag),
                 static_cast<uint8_t>(tag >> 8)};
    const uint32_t n = static_cast<uint32_t>(value.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    return out + value;
}
inline Bytes usValue(uint16_t v) { return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
// Text padded to even length: UIDs with a NUL, other texts with a space.
inline Bytes textValue(const std::string& s, char pad) {
    Bytes out(s.begin(), s.end());
    if (out.size() % 2) out.push_back(static_cast<uint8_t>(pad));
    return out;
}

// A PDV item: 32-bit big-endian item length, context ID, control header
// (0x01 command, 0x02 last fragment), fragment.
inline Bytes pdv(uint8_t context, uint8_t control, const Bytes& fragment) {
    const uint32_t n = static_cast<uint32_t>(fragment.size() + 2);
    Bytes out = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                 static_cast<uint8_t>(n), context, control};
    return out + fragment;
}
inline Bytes pdataTf(const Bytes& items) { return pdu(4, items); }

// C-STORE-RQ command set: CT image storage, message 1, a data set follows,
// instance UID "1.2.3".
inline Bytes storeCommand() {
    return implicitElement(0x00000002, textValue("1.2.840.10008.5.1.4.1.1.2", '\0')) +
           implicitElement(0x00000100, usValue(0x0001)) + implicitElement(0x00000110, usValue(1)) +
           implicitElement(0x00000700, usValue(0)) + implicitElement(0x00000800, usValue(0x0000)) +
           implicitElement(0x00001000, textValue("1.2.3", '\0'));
}

// A CT data set in implicit VR little endian: SOP class and instance, modality
// CT, patient DOE^JANE with ID 42, 2 rows.
inline Bytes ctDataSet(const std::string& instance = "1.2.3") {
    Bytes out = implicitElement(0x00080016, textValue("1.2.840.10008.5.1.4.1.1.2", '\0'));
    if (!instance.empty()) out = out + implicitElement(0x00080018, textValue(instance, '\0'));
    return out + implicitElement(0x00080060, textValue("CT", ' ')) +
           implicitElement(0x00100010, textValue("DOE^JANE", ' ')) + implicitElement(0x00100020, textValue("42", ' ')) +
           implicitElement(0x00280010, usValue(2));
}
