#include "dimse/dump.h"

#include "account/log_entry.h"
#include "dicom/dictionary.h"
#include "support/text_builder.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>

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

// One piece of a dump line, as vsnprintf into 128 bytes would make it in the
// "C" locale (longer results are cut to 127). A large message prints tens of
// thousands of these: the conversions the format table uses (%d, %x with a
// precision and a '+' flag, %c, %s, %g) are done here, in one pass straight
// into the text, and any other format goes to vsnprintf. %g is never left to
// vsnprintf: its decimal point is the host's locale's there.
constexpr size_t kPieceSize = 128;


// The piece's length, or -1 when the format holds a conversion done only by vsnprintf.
int formatPlain(char* text, const char* f, va_list args) {
    char* p = text;
    char* const end = text + kPieceSize - 1;
    for (; *f != '\0' && p < end; ++f) {
        if (*f != '%') {
            *p++ = *f;
            continue;
        }
        ++f;
        bool plus = false;
        bool precise = false;
        int precision = 1;
        if (*f == '+') {
            plus = true;
            ++f;
        }
        if (*f == '.') {
            precise = true;
            precision = 0;
            for (++f; *f >= '0' && *f <= '9'; ++f) precision = precision * 10 + (*f - '0');
        }
        // Each conversion here is at most 24 bytes; the spare room behind
        // the piece holds that.
        switch (*f) {
        case 'd': {
            const int v = va_arg(args, int);
            const uint64_t magnitude = v < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
            if (v < 0) *p++ = '-';
            else if (plus) *p++ = '+';
            p = putDigits(p, magnitude, 10, precision);
            break;
        }
        case 'x': p = putDigits(p, va_arg(args, unsigned), 16, precision); break;
        case 'c': *p++ = static_cast<char>(va_arg(args, int)); break;
        case 'g': {
            // std::to_chars writes what printf writes in the "C" locale.
            const double v = va_arg(args, double);
            if (plus && !std::signbit(v)) *p++ = '+';
            const int digits = !precise ? 6 : precision == 0 ? 1 : precision;
            const std::to_chars_result r = std::to_chars(p, end + 24, v, std::chars_format::general, digits);
            if (r.ec != std::errc()) return -1;
            p = r.ptr;
            break;
        }
        case 's': {
            const char* v = va_arg(args, const char*);
            if (v == nullptr) v = "(null)";
            while (*v != '\0' && p < end) *p++ = *v++;
            break;
        }
        default: return -1;
        }
    }
    return static_cast<int>((p < end ? p : end) - text);
}

void append(TextBuilder& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(TextBuilder& out, const char* format, ...) {
    char* const text = out.room(kPieceSize + 32);
    va_list args;
    va_start(args, format);
    int n = formatPlain(text, format, args);
    va_end(args);
    if (n < 0) {
        va_start(args, format);
        n = std::vsnprintf(text, kPieceSize, format, args);
        va_end(args);
    }
    if (n > 0) out.advance(static_cast<size_t>(n) < kPieceSize ? static_cast<size_t>(n) : kPieceSize - 1);
}

void add(TextBuilder& out, const char* text) { out.add(text, std::strlen(text)); }

// Bytes of the value that may be read: encapsulated pixel data has an
// undefined length and is held in a block of its own size.
uint32_t readableBytes(const DcmElement& element) {
    if (element.data() == nullptr) return 0;
    const uint32_t held = element.heapSize();
    return element.length() < held ? element.length() : held;
}

void dumpBinary(const DumpContext& c, TextBuilder& out, const ValueRule& rule, const DcmElement& element) {
    const DumpFormat& f = *c.format;
    const uint64_t present = static_cast<uint64_t>(element.length()) / rule.unit;
    const uint32_t limit = rule.kind == ValueKind::Byte ? f.byteLimit : f.valueLimit;
    const uint64_t readable = readableBytes(element) / rule.unit;
    const uint64_t printed = present < limit ? present : limit;
    const uint8_t* p = element.data();
    for (uint64_t i = 0; i < printed && i < readable; ++i) {
        const uint64_t v = readLE(p + i * rule.unit, rule.unit);
        switch (rule.kind) {
        case ValueKind::Byte: append(out, f.obFormat, static_cast<unsigned>(v)); break;
        case ValueKind::Word: append(out, f.owFormat, static_cast<unsigned>(v)); break;
        case ValueKind::Unsigned16: append(out, f.usFormat, static_cast<int>(v)); break;
        case ValueKind::Signed16: append(out, f.ssFormat, static_cast<int>(static_cast<int16_t>(v))); break;
        case ValueKind::Long32: append(out, f.ulFormat, static_cast<int32_t>(static_cast<uint32_t>(v))); break;
        case ValueKind::Signed32: append(out, f.slFormat, static_cast<int32_t>(static_cast<uint32_t>(v))); break;
        case ValueKind::Float32: {
            float x;
            const uint32_t bits = static_cast<uint32_t>(v);
            std::memcpy(&x, &bits, 4);
            append(out, f.flFormat, static_cast<double>(x));
            break;
        }
        case ValueKind::Float64: {
            double x;
            std::memcpy(&x, &v, 8);
            append(out, f.fdFormat, x);
            break;
        }
        case ValueKind::Tag:
            append(out, f.tagFormat, static_cast<unsigned>(v & 0xFFFF), static_cast<unsigned>(v >> 16));
            break;
        }
    }
    if (present > limit) add(out, f.ellipsis);
}

void dumpText(const DumpContext& c, TextBuilder& out, const DcmElement& element) {
    const DumpFormat& f = *c.format;
    out.add('"');
    const uint32_t length = element.length();
    const uint32_t shown = length < f.textLimit ? length : f.textLimit;
    const uint32_t readable = readableBytes(element);
    const uint8_t* p = element.data();
    uint32_t end = 0;
    while (end < shown && end < readable && p[end] != 0) ++end;
    appendVisible(out, reinterpret_cast<const char*>(p), end);
    if (length > f.textLimit) add(out, f.ellipsis);
    out.add('"');
}

void dumpElement(DumpContext& c, TextBuilder& out, DcmTag tag, const DcmElement& element);

void dumpDataSet(DumpContext& c, TextBuilder& out, const DcmDataSet& dataSet) {
    for (const auto& entry : dataSet) {
        if (entry.second) dumpElement(c, out, entry.first, *entry.second);
    }
}

void dumpSequence(DumpContext& c, TextBuilder& out, const DcmSequence& sequence) {
    for (const RefPtr<DcmDataSet>& item : sequence) {
        if (item) dumpDataSet(c, out, *item);
    }
}


void dumpElement(DumpContext& c, TextBuilder& out, DcmTag tag, const DcmElement& element) {
    const DumpFormat& f = *c.format;
    for (uint32_t i = 0; i < c.depth; ++i) add(out, f.indent);
    append(out, f.tagFormat, static_cast<unsigned>(dcmGroup(tag)), static_cast<unsigned>(dcmElementNumber(tag)));
    DcmVR vr = VR_UN;
    const char* name = f.noName;
    dcmDictionary().lookup(tag, vr, &name);
    if (element.vr() != VR_UN) vr = element.vr();
    // A VR read from the wire may hold any two bytes: one that would end,
    // break or drive the text shows as '?'.
    const auto shownVR = [](char v) { return isControlByte(static_cast<unsigned char>(v)) ? '?' : v; };
    append(out, f.vrFormat, shownVR(dcmVRFirst(vr)), shownVR(dcmVRSecond(vr)));
    append(out, f.lengthFormat, static_cast<int32_t>(element.length()));
    append(out, f.nameFormat, name);
    add(out, f.separator);
    if (element.items() != nullptr) {
        ++c.depth;
        add(out, f.sequenceText);
        add(out, f.lineEnd);
        dumpSequence(c, out, *element.items());
        --c.depth;
        return;
    }
    if (vr == VR_UN) vr = f.fallbackVR;
    if (const ValueRule* rule = findRule(vr)) {
        dumpBinary(c, out, *rule, element);
    } else if (vr == VR_SQ) {
        add(out, f.sequenceText);
    } else {
        dumpText(c, out, element);
    }
    add(out, f.lineEnd);
}

}  // namespace

// Appends to the context's text through one builder.
constexpr size_t kExpectedText = 1024;

void DumpDataSet(DumpContext& context, const DcmDataSet& dataSet) {
    TextBuilder out(context.text, kExpectedText);
    dumpDataSet(context, out, dataSet);
}
