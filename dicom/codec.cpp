#include "dicom/codec.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>

#include "dicom/dictionary.h"
#include "support/byte_buffer.h"

namespace {

// Repeating-group data tags, compared with the group's low byte cleared.
constexpr DcmTag kRepeatingGroupMask = 0xFF00FFFF;
constexpr DcmTag kCurveDataTag = 0x50003000;
constexpr DcmTag kOverlayDataTag = 0x60003000;

// Implicit VR input: tags whose VR the dictionary gives as a choice (or not
// as the stream needs it), fixed before the dictionary is asked.
struct VrFix {
    DcmTag tag;
    DcmVR vr;
};
const VrFix kImplicitVrFixes[] = {
    {TAG_PIXEL_DATA, VR_OW},
    {0x00281201, VR_OW}, {0x00281202, VR_OW}, {0x00281203, VR_OW},  // palette LUT data
    {0x00281221, VR_OW}, {0x00281222, VR_OW}, {0x00281223, VR_OW},  // segmented palette data
};

const DcmVR kLongLengthVRs[] = {VR_OB, VR_OW, VR_SQ, VR_UN, VR_UT};

struct SwapUnit {
    DcmVR vr;
    uint32_t size;
};
const SwapUnit kSwapUnits[] = {
    {VR_US, 2}, {VR_SS, 2}, {VR_AT, 2}, {VR_OW, 2}, {VR_UL, 4}, {VR_SL, 4}, {VR_FL, 4}, {VR_FD, 8},
};

uint32_t swapUnit(DcmVR vr) {
    for (const SwapUnit& u : kSwapUnits)
        if (u.vr == vr) return u.size;
    return 0;
}

// Bytes of the input read so far, among those queued when the passed values
// were handed over.
uint32_t keptRead(const DcmDecoder& d) { return d.keptAtStart - d.input->IncomingCount(); }

// Bytes of the message still to be read, those not kept included.
uint64_t remaining(const DcmDecoder& d) { return d.input->IncomingCount() + d.passedAhead; }

// Reads are checked against the bytes already queued, so a short input sets
// the truncation status instead of pulling from the input's source. Where
// bytes of a value were not kept, a read may not run into them.
bool have(DcmDecoder& d, uint32_t n) {
    if (d.input->IncomingCount() >= n) {
        if (d.nextPassed == d.passedCount) return true;
        const DcmPassedValue& next = d.passed[d.nextPassed];
        if (static_cast<uint64_t>(next.at) + next.kept >= static_cast<uint64_t>(keptRead(d)) + n) return true;
    }
    d.status = DECODE_TRUNCATED;
    return false;
}

bool getU16(DcmDecoder& d, uint16_t& v) {
    if (!have(d, 2)) return false;
    d.input->ReadU16(v);
    return true;
}

bool getU32(DcmDecoder& d, uint32_t& v) {
    if (!have(d, 4)) return false;
    d.input->ReadU32(v);
    return true;
}

bool getHeader(DcmDecoder& d, DcmTag& tag, uint32_t& length) {
    uint16_t group, element;
    if (!have(d, 8)) return false;
    getU16(d, group);
    getU16(d, element);
    getU32(d, length);
    tag = dcmTag(group, element);
    return true;
}

// Fills length value bytes; swapped VRs have each whole unit reversed, and an
// odd remainder is read as it stands so the stream stays aligned.
void readValue(DcmDecoder& d, DcmTag tag, DcmVR vr, uint8_t* bytes, uint32_t length) {
    const uint32_t unit = tsSwap(d.ts, tag) ? swapUnit(vr) : 0;
    d.input->ReadBytes(bytes, length);
    if (unit == 0) return;
    for (uint32_t off = 0; off + unit <= length; off += unit)
        for (uint32_t a = off, b = off + unit - 1; a < b; ++a, --b) {
            const uint8_t t = bytes[a];
            bytes[a] = bytes[b];
            bytes[b] = t;
        }
}

// Encapsulated records: 8-byte header per fragment, little endian.
void putRecord(uint8_t* p, DcmTag tag, uint32_t length) {
    const uint8_t h[8] = {static_cast<uint8_t>(tag >> 16), static_cast<uint8_t>(tag >> 24),
                          static_cast<uint8_t>(tag),       static_cast<uint8_t>(tag >> 8),
                          static_cast<uint8_t>(length),    static_cast<uint8_t>(length >> 8),
                          static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    std::memcpy(p, h, 8);
}

void getRecord(const uint8_t* p, DcmTag& tag, uint32_t& length) {
    tag = dcmTag(static_cast<uint16_t>(p[0] | p[1] << 8), static_cast<uint16_t>(p[2] | p[3] << 8));
    length = static_cast<uint32_t>(p[4]) | static_cast<uint32_t>(p[5]) << 8 |
             static_cast<uint32_t>(p[6]) << 16 | static_cast<uint32_t>(p[7]) << 24;
}

// The next value not kept whole, when it is the one about to be read: a value
// of length bytes at this point of the input.
const DcmPassedValue* passedHere(const DcmDecoder& d, uint32_t length) {
    if (d.nextPassed == d.passedCount) return nullptr;
    const DcmPassedValue& next = d.passed[d.nextPassed];
    return next.at == keptRead(d) && next.length == length ? &next : nullptr;
}

// Reads a value of which only the first bytes were kept: the element gets its
// declared length and holds those. Truncated when the message ended before
// the value did.
uint32_t readPassedValue(DcmDecoder& d, DcmTag tag, DcmVR vr, DcmElement& element, const DcmPassedValue& value) {
    if (static_cast<uint64_t>(value.kept) + value.passed < value.length || !have(d, value.kept)) {
        d.status = DECODE_TRUNCATED;
        return 0;
    }
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(value.kept));
    if (bytes == nullptr) {
        d.status = DECODE_BAD_LENGTH;
        return 0;
    }
    readValue(d, tag, vr, bytes, value.kept);
    element.setHeapValue(vr, value.length, bytes, value.kept);
    ++d.nextPassed;
    d.passedAhead -= value.passed;
    return value.length;
}

}  // namespace

DcmVR dcmImplicitVR(DcmTag tag) {
    for (const VrFix& f : kImplicitVrFixes)
        if (f.tag == tag) return f.vr;
    if ((tag & kRepeatingGroupMask) == kOverlayDataTag) return VR_OW;
    if ((tag & kRepeatingGroupMask) == kCurveDataTag) return VR_OB;
    DcmVR vr = VR_UN;
    dcmDictionary().lookup(tag, vr, nullptr);
    return vr;
}

bool dcmLongLengthVR(DcmVR vr) {
    for (DcmVR v : kLongLengthVRs)
        if (v == vr) return true;
    return false;
}

DcmDecoder::DcmDecoder(Buffer* in, DcmTransferSyntax syntax) : input(in), ts(syntax) {
    input->SetIncomingOrder(tsByteOrder(ts));
}

void DcmDecoder::passedValues(const DcmPassedValue* values, uint32_t count) {
    passed = values;
    passedCount = count;
    nextPassed = 0;
    passedAhead = 0;
    for (uint32_t i = 0; i < count; ++i) passedAhead += values[i].passed;
    keptAtStart = input->IncomingCount();
}

uint32_t readElement(DcmDecoder& d, DcmTag& tag, RefPtr<DcmElement>& element) {
    element.reset();
    uint16_t group, number;
    if (!have(d, 4)) return 0;
    getU16(d, group);
    getU16(d, number);
    tag = dcmTag(group, number);
    uint32_t count = 4;

    if (tag == TAG_ITEM) {
        d.status = DECODE_ITEM_OUTSIDE_SEQUENCE;
        return count;
    }
    if (tag == TAG_ITEM_DELIMITATION) {
        uint32_t ignored;
        return getU32(d, ignored) ? count + 4 : count;
    }
    if (tag == TAG_SEQUENCE_DELIMITATION) {
        d.status = DECODE_STRAY_SEQUENCE_DELIMITER;
        return count;
    }

    DcmVR vr = VR_UN;
    uint32_t length = 0;
    const bool explicitVR = tsExplicit(d.ts) && group != 0x0000;
    if (explicitVR) {
        uint8_t chars[2];
        uint16_t shortLength;
        if (!have(d, 4)) return count;
        d.input->ReadBytes(chars, 2);
        getU16(d, shortLength);
        vr = dcmVR(static_cast<char>(chars[0]), static_cast<char>(chars[1]));
        length = shortLength;
        count += 4;
    }
    if (dcmLongLengthVR(vr)) {
        if (!getU32(d, length)) return count;
        count += 4;
    }
    if (length >= 0x80000000 && length != DCM_UNDEFINED_LENGTH) {
        d.status = DECODE_BAD_LENGTH;
        return count;
    }
    if (!tsExplicit(d.ts) && group != 0x0000) vr = dcmImplicitVR(tag);

    DcmElement* e = new (std::nothrow) DcmElement(vr);
    if (e == nullptr) {
        d.status = DECODE_BAD_LENGTH;
        return count;
    }
    element.reset(e);
    if (element.get() == nullptr) {
        d.status = DECODE_BAD_LENGTH;
        return count;
    }
    if (length == 0) return count;
    if (length == DCM_UNDEFINED_LENGTH && tag == TAG_PIXEL_DATA) return count + readEncapsulated(d, *e);
    if (length == DCM_UNDEFINED_LENGTH || vr == VR_SQ) {
        DcmSequence* items = new (std::nothrow) DcmSequence;
        if (items == nullptr) {
            d.status = DECODE_BAD_LENGTH;
            return count;
        }
        e->setSequence(items);
        return count + readSequence(d, *items, length);
    }
    if (const DcmPassedValue* passed = passedHere(d, length)) return count + readPassedValue(d, tag, vr, *e, *passed);
    // A value longer than what is left cannot be complete: the element stays,
    // without a value, and the decoding ends truncated.
    if (!have(d, length)) return count;
    uint8_t* bytes = new (std::nothrow) uint8_t[length];
    if (bytes == nullptr) {
        d.status = DECODE_BAD_LENGTH;
        return count;
    }
    readValue(d, tag, vr, bytes, length);
    e->setValue(vr, length, bytes);
    return count + length;
}

uint32_t decodeDataSet(DcmDecoder& d, DcmDataSet& target, uint32_t limit) {
    target.clear();
    uint32_t consumed = 0;
    while (d.status == DECODE_OK && remaining(d) > 0 && consumed < limit) {
        DcmTag tag = 0;
        RefPtr<DcmElement> element;
        consumed += readElement(d, tag, element);
        if (tag == TAG_TRAILING_PADDING || tag == TAG_ITEM_DELIMITATION) break;
        if (!element || dcmIsGroupLength(tag)) continue;
        target.insert(tag, element);
    }
    return consumed;
}

uint32_t readSequence(DcmDecoder& d, DcmSequence& sequence, uint32_t limit) {
    if (d.depth >= DCM_MAX_SEQUENCE_DEPTH) {
        d.status = DECODE_TOO_DEEP;
        return 0;
    }
    ++d.depth;
    uint32_t consumed = 0;
    while (d.status == DECODE_OK && consumed < limit) {
        DcmTag tag;
        uint32_t length;
        if (!getHeader(d, tag, length)) break;
        consumed += 8;
        if (tag != TAG_ITEM) {
            if (tag != TAG_SEQUENCE_DELIMITATION) d.status = DECODE_NOT_AN_ITEM;
            else if (length != 0) d.status = DECODE_BAD_SEQUENCE_DELIMITER;
            break;
        }
        DcmDataSet* item = new (std::nothrow) DcmDataSet;
        if (item == nullptr) {
            d.status = DECODE_BAD_LENGTH;
            break;
        }
        RefPtr<DcmDataSet> handle(item);
        consumed += decodeDataSet(d, *item, length);
        sequence.append(handle);
    }
    --d.depth;
    return consumed;
}

uint32_t readEncapsulated(DcmDecoder& d, DcmElement& element) {
    DcmTag tag;
    uint32_t length;
    if (!getHeader(d, tag, length)) return 0;
    uint32_t consumed = 8;
    if (!have(d, length)) return consumed;
    d.input->SkipBytes(length);
    consumed += length;

    // Invariant: the block always has room for one more 8-byte record, so the
    // closing record fits whatever stops the loop.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(8));
    if (block == nullptr) {
        d.status = DECODE_BAD_LENGTH;
        return consumed;
    }
    uint32_t size = 0;
    bool closed = false;
    while (d.status == DECODE_OK && remaining(d) > 0) {
        if (!getHeader(d, tag, length)) break;
        if (tag == TAG_SEQUENCE_DELIMITATION) {
            putRecord(block + size, tag, length);
            size += 8;
            consumed += 8;
            closed = true;
            break;
        }
        if (!have(d, length)) break;
        const uint64_t grown = static_cast<uint64_t>(size) + 8 + length + 8;
        uint8_t* bigger = grown <= UINT32_MAX ? static_cast<uint8_t*>(std::realloc(block, grown)) : nullptr;
        if (bigger == nullptr) {
            d.status = DECODE_BAD_LENGTH;
            break;
        }
        block = bigger;
        putRecord(block + size, tag, length);
        d.input->ReadBytes(block + size + 8, length);
        size += 8 + length;
        consumed += 8 + length;
    }
    if (!closed) {
        putRecord(block + size, TAG_SEQUENCE_DELIMITATION, 0);
        size += 8;
    }
    element.setHeapValue(VR_OB, DCM_UNDEFINED_LENGTH, block, size);
    return consumed;
}


void putU16(DcmEncoder& e, uint16_t v) {
    const char lo = static_cast<char>(v & 0xFF), hi = static_cast<char>(v >> 8);
    if (tsSwap(e.ts, 0)) {
        e.output->put(hi);
        e.output->put(lo);
    } else {
        e.output->put(lo);
        e.output->put(hi);
    }
}

void putU32(DcmEncoder& e, uint32_t v) {
    const uint16_t lo = static_cast<uint16_t>(v), hi = static_cast<uint16_t>(v >> 16);
    if (tsSwap(e.ts, 0)) {
        putU16(e, hi);
        putU16(e, lo);
    } else {
        putU16(e, lo);
        putU16(e, hi);
    }
}

void putTag(DcmEncoder& e, DcmTag tag) {
    putU16(e, dcmGroup(tag));
    putU16(e, dcmElementNumber(tag));
}

uint32_t encodeDataSet(DcmEncoder& e, const DcmDataSet& dataSet) {
    uint32_t total = 0;
    DcmDataSet::const_iterator rest = dataSet.begin();
    if (!dataSet.empty()) {
        const uint16_t group = dcmGroup(dataSet.begin()->first);
        if (group == 0x0000 || group == 0x0002) {
            // The group length covers this group's elements as they will be
            // written: they are written once into a scratch stream of the same
            // syntax, measured, and copied behind the length. Writing them a
            // second time would double the work at every level of items nested
            // this way, which a crafted message can repeat 64 levels deep.
            std::ostringstream scratch(std::ios::binary);
            DcmEncoder measure(scratch, e.ts);
            uint32_t groupLength = 0;
            for (; rest != dataSet.end() && dcmGroup(rest->first) == group; ++rest) {
                if (rest->second) groupLength += writeElement(measure, rest->first, *rest->second);
            }
            std::unique_ptr<DcmElement> length(DcmElement::newUL(groupLength));
            if (!length || !scratch) {
                e.output->setstate(std::ios::badbit);
                return total;
            }
            total += writeElement(e, dcmTag(group, 0x0000), *length);
            const std::string bytes = scratch.str();
            e.output->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            total += groupLength;
        }
    }
    for (; rest != dataSet.end(); ++rest) {
        if (rest->second) total += writeElement(e, rest->first, *rest->second);
    }
    return total;
}

uint32_t writeElement(DcmEncoder& e, DcmTag tag, const DcmElement& element) {
    putTag(e, tag);
    uint32_t count = 8;
    const uint32_t length = element.length();
    if (tsExplicit(e.ts)) {
        DcmVR vr = element.vr();
        DcmVR known;
        // A UN element takes the dictionary's VR, except SQ: raw UN bytes are
        // not items in this syntax.
        if (vr == VR_UN && dcmDictionary().lookup(tag, known, nullptr) &&
            (known != VR_SQ || element.items() != nullptr))
            vr = known;
        // A value too long for a 16-bit length can only be written as UN.
        if (!dcmLongLengthVR(vr) && length > 0xFFFF) vr = VR_UN;
        const char chars[2] = {dcmVRFirst(vr), dcmVRSecond(vr)};
        e.output->write(chars, 2);
        if (dcmLongLengthVR(vr)) {
            putU16(e, 0);
            putU32(e, length);
            count += 4;
        } else {
            putU16(e, static_cast<uint16_t>(length));
        }
    } else {
        putU32(e, length);
    }
    if (length != 0) count += writeValue(e, tag, element);
    return count;
}

uint32_t writeValue(DcmEncoder& e, DcmTag tag, const DcmElement& element) {
    if (element.items() != nullptr) return writeSequence(e, *element.items());
    const uint32_t length = element.length();
    if (length == DCM_UNDEFINED_LENGTH) {
        if (element.vr() == VR_OB) return writeEncapsulated(e, element);
        // Undefined length without items or fragments: an empty sequence.
        DcmSequence none;
        return writeSequence(e, none);
    }
    const uint8_t* data = element.data();
    if (data == nullptr) {
        for (uint32_t i = 0; i < length; ++i) e.output->put(0);
        return length;
    }
    // A value of which only the first bytes are held cannot be written.
    if (element.heapSize() < length) {
        e.output->setstate(std::ios::badbit);
        return 0;
    }
    const uint32_t unit = tsSwap(e.ts, tag) ? swapUnit(element.vr()) : 0;
    if (unit == 0) {
        e.output->write(reinterpret_cast<const char*>(data), length);
        return length;
    }
    uint32_t off = 0;
    for (; off + unit <= length; off += unit)
        for (uint32_t k = unit; k > 0; --k) e.output->put(static_cast<char>(data[off + k - 1]));
    if (off < length) e.output->write(reinterpret_cast<const char*>(data + off), length - off);
    return length;
}

uint32_t writeSequence(DcmEncoder& e, const DcmSequence& items) {
    uint32_t count = 0;
    for (const RefPtr<DcmDataSet>& item : items) {
        if (item) count += writeItem(e, *item);
    }
    putTag(e, TAG_SEQUENCE_DELIMITATION);
    putU32(e, 0);
    return count + 8;
}

uint32_t writeItem(DcmEncoder& e, const DcmDataSet& item) {
    putTag(e, TAG_ITEM);
    putU32(e, DCM_UNDEFINED_LENGTH);
    const uint32_t count = encodeDataSet(e, item);
    putTag(e, TAG_ITEM_DELIMITATION);
    putU32(e, 0);
    return count + 16;
}

uint32_t writeEncapsulated(DcmEncoder& e, const DcmElement& element) {
    putTag(e, TAG_ITEM);
    putU32(e, 0);
    uint32_t count = 8;
    const uint8_t* block = element.ownership() == DcmElement::OWN_HEAP ? element.data() : nullptr;
    const uint32_t size = block != nullptr ? element.heapSize() : 0;
    uint32_t off = 0;
    while (static_cast<uint64_t>(off) + 8 <= size) {
        DcmTag tag;
        uint32_t length;
        getRecord(block + off, tag, length);
        if (tag == TAG_SEQUENCE_DELIMITATION) break;
        if (static_cast<uint64_t>(off) + 8 + length > size) break;
        putTag(e, tag);
        putU32(e, length);
        e.output->write(reinterpret_cast<const char*>(block + off + 8), length);
        count += 8 + length;
        off += 8 + length;
    }
    putTag(e, TAG_SEQUENCE_DELIMITATION);
    putU32(e, 0);
    return count + 8;
}
