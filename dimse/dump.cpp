#include "dimse/dump.h"

#include "dicom/dictionary.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

const DumpFormat kDumpFormat = {
    64, 32, 16, "..",
    "%.2x ", "%.4x ", "%.4d ", "%.8d ", "%+d ", "%+d ", "%g ", "%g ",
    "(%.4x,%.4x)", ",%d", ",%c%c", ",%s", "?????????????",
    "<", "\t", "\r\n", "(null)", VR_OB,
};

namespace {

enum class ValueKind { Byte, Word, Unsigned16, Signed16, Long32, Signed32, Float32, Float64, Tag };

struct ValueRule {
    DcmVR vr;
    uint32_t unit;  // bytes per value
    ValueKind kind;
};

// How the binary VRs print; every other VR prints as text.
const ValueRule kValueRules[] = {
    {VR_OB, 1, ValueKind::Byte},       {VR_OW, 2, ValueKind::Word},     {VR_US, 2, ValueKind::Unsigned16},
    {VR_SS, 2, ValueKind::Signed16},   {VR_UL, 4, ValueKind::Long32},   {VR_SL, 4, ValueKind::Signed32},
    {VR_FL, 4, ValueKind::Float32},    {VR_FD, 8, ValueKind::Float64},  {VR_AT, 4, ValueKind::Tag},
};

const ValueRule* findRule(DcmVR vr) {
    for (const ValueRule& r : kValueRules)
        if (r.vr == vr) return &r;
    return nullptr;
}

// Values are held little endian in memory.
uint64_t readLE(const uint8_t* p, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) out.append(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

// Bytes of the value that may be read: encapsulated pixel data has an
// undefined length and is held in a block of its own size.
uint32_t readableBytes(const DcmElement& element) {
    if (element.data() == nullptr) return 0;
    const uint32_t held = element.heapSize();
    return element.length() < held ? element.length() : held;
}

void dumpBinary(DumpContext& c, const ValueRule& rule, const DcmElement& element) {
    const DumpFormat& f = *c.format;
    const uint64_t present = static_cast<uint64_t>(element.length()) / rule.unit;
    const uint32_t limit = rule.kind == ValueKind::Byte ? f.byteLimit : f.valueLimit;
    const uint64_t readable = readableBytes(element) / rule.unit;
    const uint64_t printed = present < limit ? present : limit;
    const uint8_t* p = element.data();
    for (uint64_t i = 0; i < printed && i < readable; ++i) {
        const uint64_t v = readLE(p + i * rule.unit, rule.unit);
        switch (rule.kind) {
        case ValueKind::Byte: append(c.text, f.obFormat, static_cast<unsigned>(v)); break;
        case ValueKind::Word: append(c.text, f.owFormat, static_cast<unsigned>(v)); break;
        case ValueKind::Unsigned16: append(c.text, f.usFormat, static_cast<int>(v)); break;
        case ValueKind::Signed16: append(c.text, f.ssFormat, static_cast<int>(static_cast<int16_t>(v))); break;
        case ValueKind::Long32: append(c.text, f.ulFormat, static_cast<int32_t>(static_cast<uint32_t>(v))); break;
        case ValueKind::Signed32: append(c.text, f.slFormat, static_cast<int32_t>(static_cast<uint32_t>(v))); break;
        case ValueKind::Float32: {
            float x;
            const uint32_t bits = static_cast<uint32_t>(v);
            std::memcpy(&x, &bits, 4);
            append(c.text, f.flFormat, static_cast<double>(x));
            break;
        }
        case ValueKind::Float64: {
            double x;
            std::memcpy(&x, &v, 8);
            append(c.text, f.fdFormat, x);
            break;
        }
        case ValueKind::Tag:
            append(c.text, f.tagFormat, static_cast<unsigned>(v & 0xFFFF), static_cast<unsigned>(v >> 16));
            break;
        }
    }
    if (present > limit) c.text += f.ellipsis;
}

void dumpText(DumpContext& c, const DcmElement& element) {
    const DumpFormat& f = *c.format;
    c.text += '"';
    const uint32_t length = element.length();
    const uint32_t shown = length < f.textLimit ? length : f.textLimit;
    const uint32_t readable = readableBytes(element);
    const uint8_t* p = element.data();
    for (uint32_t i = 0; i < shown && i < readable && p[i] != 0; ++i) c.text += static_cast<char>(p[i]);
    if (length > f.textLimit) c.text += f.ellipsis;
    c.text += '"';
}

}  // namespace

void DumpDataSet(DumpContext& context, const DcmDataSet& dataSet) {
    for (const auto& entry : dataSet) {
        if (entry.second) DumpElement(context, entry.first, *entry.second);
    }
}

void DumpElement(DumpContext& c, DcmTag tag, const DcmElement& element) {
    const DumpFormat& f = *c.format;
    for (uint32_t i = 0; i < c.depth; ++i) c.text += f.indent;
    append(c.text, f.tagFormat, static_cast<unsigned>(dcmGroup(tag)), static_cast<unsigned>(dcmElementNumber(tag)));
    DcmVR vr = VR_UN;
    const char* name = f.noName;
    dcmDictionary().lookup(tag, vr, &name);
    if (element.vr() != VR_UN) vr = element.vr();
    append(c.text, f.vrFormat, dcmVRFirst(vr), dcmVRSecond(vr));
    append(c.text, f.lengthFormat, static_cast<int32_t>(element.length()));
    append(c.text, f.nameFormat, name);
    c.text += f.separator;
    if (element.items() != nullptr) {
        ++c.depth;
        c.text += f.sequenceText;
        c.text += f.lineEnd;
        DumpSequence(c, *element.items());
        --c.depth;
        return;
    }
    if (vr == VR_UN) vr = f.fallbackVR;
    if (const ValueRule* rule = findRule(vr)) {
        dumpBinary(c, *rule, element);
    } else if (vr == VR_SQ) {
        c.text += f.sequenceText;
    } else {
        dumpText(c, element);
    }
    c.text += f.lineEnd;
}

void DumpSequence(DumpContext& context, const DcmSequence& sequence) {
    for (const RefPtr<DcmDataSet>& item : sequence) {
        if (item) DumpDataSet(context, *item);
    }
}
