// Tags and value representation codes of DICOM data elements.
#pragma once

#include <cstdint>

// Group number in the high 16 bits, element number in the low 16 bits.
typedef uint32_t DcmTag;

constexpr DcmTag dcmTag(uint16_t group, uint16_t element) {
    return static_cast<DcmTag>(group) << 16 | element;
}
constexpr uint16_t dcmGroup(DcmTag tag) { return static_cast<uint16_t>(tag >> 16); }
constexpr uint16_t dcmElementNumber(DcmTag tag) { return static_cast<uint16_t>(tag & 0xFFFF); }
constexpr bool dcmIsGroupLength(DcmTag tag) { return (tag & 0xFFFF) == 0; }

constexpr DcmTag TAG_ITEM = 0xFFFEE000;
constexpr DcmTag TAG_ITEM_DELIMITATION = 0xFFFEE00D;
constexpr DcmTag TAG_SEQUENCE_DELIMITATION = 0xFFFEE0DD;
constexpr DcmTag TAG_TRAILING_PADDING = 0xFFFCFFFC;
constexpr DcmTag TAG_PIXEL_DATA = 0x7FE00010;

// The two characters of a VR, first in the low byte: the code's bytes in
// little-endian memory order spell the VR. Upper 16 bits are 0.
typedef uint32_t DcmVR;

constexpr DcmVR dcmVR(char first, char second) {
    return static_cast<DcmVR>(static_cast<uint8_t>(first)) |
           static_cast<DcmVR>(static_cast<uint8_t>(second)) << 8;
}
constexpr char dcmVRFirst(DcmVR vr) { return static_cast<char>(vr & 0xFF); }
constexpr char dcmVRSecond(DcmVR vr) { return static_cast<char>(vr >> 8 & 0xFF); }

constexpr DcmVR VR_AE = dcmVR('A', 'E');
constexpr DcmVR VR_AS = dcmVR('A', 'S');
constexpr DcmVR VR_AT = dcmVR('A', 'T');
constexpr DcmVR VR_CS = dcmVR('C', 'S');
constexpr DcmVR VR_DA = dcmVR('D', 'A');
constexpr DcmVR VR_DS = dcmVR('D', 'S');
constexpr DcmVR VR_DT = dcmVR('D', 'T');
constexpr DcmVR VR_FD = dcmVR('F', 'D');
constexpr DcmVR VR_FL = dcmVR('F', 'L');
constexpr DcmVR VR_IS = dcmVR('I', 'S');
constexpr DcmVR VR_LO = dcmVR('L', 'O');
constexpr DcmVR VR_LT = dcmVR('L', 'T');
constexpr DcmVR VR_OB = dcmVR('O', 'B');
constexpr DcmVR VR_OF = dcmVR('O', 'F');
constexpr DcmVR VR_OW = dcmVR('O', 'W');
constexpr DcmVR VR_PN = dcmVR('P', 'N');
constexpr DcmVR VR_SH = dcmVR('S', 'H');
constexpr DcmVR VR_SL = dcmVR('S', 'L');
constexpr DcmVR VR_SQ = dcmVR('S', 'Q');
constexpr DcmVR VR_SS = dcmVR('S', 'S');
constexpr DcmVR VR_ST = dcmVR('S', 'T');
constexpr DcmVR VR_TM = dcmVR('T', 'M');
constexpr DcmVR VR_UI = dcmVR('U', 'I');
constexpr DcmVR VR_UL = dcmVR('U', 'L');
constexpr DcmVR VR_UN = dcmVR('U', 'N');
constexpr DcmVR VR_US = dcmVR('U', 'S');
constexpr DcmVR VR_UT = dcmVR('U', 'T');

// Value length of sequences and encapsulated pixel data read up to a delimiter.
constexpr uint32_t DCM_UNDEFINED_LENGTH = 0xFFFFFFFF;
