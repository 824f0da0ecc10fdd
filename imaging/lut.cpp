#include "imaging/lut.h"

#include "platform/win32.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char kEmptyArguments[] = "LUT:Convert() failed, w,h,lEffWidth is Zero!";
const char kEmptyTable[] = "LUT:Convert() failed, LUT is empty!";
const char kCaption[] = "Eror";

constexpr uint32_t kDefaultBezierSamples = 1000;

// Coefficients of the three fixed cubic curves, in evaluation order:
// c3 * x^3, c2 * x^2, c1 * x, c0.
struct CubicCurve {
    uint32_t type;
    double c3, c2, c1, c0;
};
const CubicCurve kCubicCurves[] = {
    {LUT::kCubicA, 0.8893, -0.2419, 0.3499, -0.0069},
    {LUT::kCubicB, -0.0907, 1.1212, -0.0284, 0.0087},
    {LUT::kCubicC, -1.6585, 3.0499, -0.4037, 0.0082},
};

double EvaluateCubic(const CubicCurve& c, double x) {
    return c.c3 * x * x * x + c.c2 * x * x + c.c1 * x + c.c0;
}

// Sample readers: sources may sit at any byte offset, so samples are copied out.
int32_t ReadSample(const uint8_t* p, const uint8_t*) { return *p; }
int32_t ReadSample(const uint8_t* p, const int16_t*) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
int32_t ReadSample(const uint8_t* p, const uint16_t*) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

LUT::LUT() : m_table(nullptr), m_tableEntries(0), m_colorTable(0) { ResetCurve(0, 255); }

LUT::LUT(const LUT& other) : m_table(nullptr), m_tableEntries(0), m_colorTable(0) {
    ResetCurve(0, 255);
    *this = other;
}

LUT::~LUT() { FreeTable(); }

void LUT::FreeTable() {
    delete[] m_table;
    m_table = nullptr;
    m_tableEntries = 0;
}

void LUT::ResetCurve(int32_t outputMin, int32_t outputMax) {
    m_curveType = kLine;
    m_exponent = 1.0f;
    m_firstX = 0.5f;
    m_firstY = 0.0f;
    m_secondX = 0.5f;
    m_secondY = 1.0f;
    m_bezierSamples = kDefaultBezierSamples;
    m_start = 0;
    m_end = 0;
    m_outputMin = outputMin;
    m_outputMax = outputMax;
    FreeTable();
    m_colorTable = 0;
}

LUT& LUT::operator=(const LUT& other) {
    if (this == &other) return *this;
    m_curveType = other.m_curveType;
    m_exponent = other.m_exponent;
    m_firstX = other.m_firstX;
    m_firstY = other.m_firstY;
    m_secondX = other.m_secondX;
    m_secondY = other.m_secondY;
    m_bezierSamples = other.m_bezierSamples;
    m_start = other.m_start;
    m_end = other.m_end;
    m_outputMin = other.m_outputMin;
    m_outputMax = other.m_outputMax;
    FreeTable();
    if (other.m_table != nullptr) {
        const uint32_t entries =
            static_cast<uint32_t>(std::llabs(int64_t(other.m_end) - other.m_start)) + 1;
        m_table = new (std::nothrow) int32_t[entries];
        if (m_table != nullptr) {
            std::memcpy(m_table, other.m_table, entries * sizeof(int32_t));
            m_tableEntries = entries;
        }
    }
    m_colorTable = other.m_colorTable;
    return *this;
}

const int32_t* LUT::BuildTable(int32_t start, int32_t end) {
    const int64_t span = std::llabs(int64_t(end) - start);
    // An unknown curve would leave the entries unfilled; refuse it before the
    // table and range change.
    if (span == 0 || m_curveType > kBezier || span >= 0xFFFFFFFFll) return nullptr;
    const uint32_t n = static_cast<uint32_t>(span);

    if (m_table == nullptr || n + 1 > m_tableEntries) {
        FreeTable();
        m_table = new (std::nothrow) int32_t[size_t(n) + 1];
        if (m_table == nullptr) return nullptr;
        m_tableEntries = n + 1;
    }
    m_start = start;
    m_end = end;
    m_colorTable = 0;

    const bool inverted = end < start;
    const int64_t d = int64_t(m_outputMax) - m_outputMin;
    const int32_t lowOut = m_outputMin < m_outputMax ? m_outputMin : m_outputMax;
    const int32_t highOut = m_outputMin < m_outputMax ? m_outputMax : m_outputMin;

    switch (m_curveType) {
        case kLine:
            for (uint32_t i = 0; i <= n; ++i) {
                const int64_t q = (int64_t(i) * d) / int64_t(n);
                m_table[i] = static_cast<int32_t>(inverted ? m_outputMax - q : m_outputMin + q);
            }
            break;
        case kPower: {
            const float df = static_cast<float>(d);
            for (uint32_t i = 0; i <= n; ++i) {
                const float x = static_cast<float>(double(i) / n);
                const float p = static_cast<float>(std::pow(double(x), double(m_exponent)));
                const float v = inverted ? float(m_outputMax) - p * df : float(m_outputMin) + p * df;
                m_table[i] = static_cast<int32_t>(v);
            }
            break;
        }
        case kLogistic:
            for (uint32_t i = 0; i <= n; ++i) {
                const double t = (2.0 * i - n) / n;
                const double s = std::exp(-t * m_exponent);
                const double part = double(d) / (s + 1.0);
                m_table[i] = static_cast<int32_t>(inverted ? m_outputMax - part : m_outputMin + part);
            }
            break;
        case kCubicA:
        case kCubicB:
        case kCubicC: {
            const CubicCurve* curve = nullptr;
            for (const CubicCurve& c : kCubicCurves) {
                if (c.type == m_curveType) curve = &c;
            }
            for (uint32_t i = 0; i <= n; ++i) {
                const double x = double(i) / n;
                const int64_t r = static_cast<int64_t>(EvaluateCubic(*curve, x) * double(d));
                int64_t v = inverted ? m_outputMax - r : m_outputMin + r;
                if (v < lowOut) v = lowOut;
                if (v > highOut) v = highOut;
                m_table[i] = static_cast<int32_t>(v);
            }
            break;
        }
        case kBezier:
            if (!FillBezier(n, inverted)) {
                // A half-filled table must not be used.
                FreeTable();
                return nullptr;
            }
            break;
    }
    return m_table;
}

bool LUT::FillBezier(uint32_t n, bool inverted) {
    // One sample would divide by zero below; such counts get the default.
    const uint32_t samples = m_bezierSamples < 2 ? kDefaultBezierSamples : m_bezierSamples;
    const int64_t d = int64_t(m_outputMax) - m_outputMin;
    const double levels = double(d < 0 ? -d : d) + 1.0;

    const double p1x = m_firstX, p1y = m_firstY, p2x = m_secondX, p2y = m_secondY;
    // P0 = (0, 0) and P3 = (1, 1).
    const double c3x = 3 * p1x - 3 * p2x + 1, c3y = 3 * p1y - 3 * p2y + 1;
    const double c2x = -6 * p1x + 3 * p2x, c2y = -6 * p1y + 3 * p2y;
    const double c1x = 3 * p1x, c1y = 3 * p1y;

    double* xs = new (std::nothrow) double[samples];
    double* ys = new (std::nothrow) double[samples];
    if (xs == nullptr || ys == nullptr) {
        delete[] xs;
        delete[] ys;
        return false;
    }
    for (uint32_t s = 0; s < samples; ++s) {
        const double t = double(s) / (samples - 1);
        xs[s] = c3x * t * t * t + c2x * t * t + c1x * t;
        ys[s] = c3y * t * t * t + c2y * t * t + c1y * t;
    }

    for (uint32_t i = 0; i <= n; ++i) {
        int64_t v;
        if (i == 0) {
            v = static_cast<int64_t>(ys[0] * (levels - 1) + 0.5);
        } else if (i == n) {
            v = static_cast<int64_t>(ys[samples - 1] * (levels - 1) + 0.5);
        } else {
            const double x = double(i) / n;
            uint32_t j = 1;
            while (j < samples - 1 && x > xs[j]) ++j;
            const double width = xs[j] - xs[j - 1];
            // Control points outside 0..1 can make the curve double back.
            const double f = width != 0.0 ? (x - xs[j - 1]) / width : 0.0;
            v = static_cast<int64_t>((ys[j - 1] + f * (ys[j] - ys[j - 1])) * (levels - 1) + 0.5);
            if (v < 0) v = 0;
            if (v >= int64_t(levels)) v = int64_t(levels) - 1;
        }
        int64_t entry;
        if (d >= 0) {
            entry = inverted ? m_outputMax - v : m_outputMin + v;
        } else {
            entry = inverted ? m_outputMax + v : m_outputMin - v;
        }
        m_table[i] = static_cast<int32_t>(entry);
    }
    delete[] xs;
    delete[] ys;
    return true;
}

bool LUT::ConvertArgumentsValid(uint16_t width, uint16_t height, uint32_t srcStride,
                                uint32_t dstStride) const {
    if (width == 0 || height == 0 || srcStride == 0 || dstStride == 0) {
        MessageBoxA(nullptr, kEmptyArguments, kCaption, MB_OK);
        return false;
    }
    if (m_table == nullptr) {
        MessageBoxA(nullptr, kEmptyTable, kCaption, MB_OK);
        return false;
    }
    return true;
}

namespace {

struct TableView {
    const int32_t* table;
    int32_t lower;
    int32_t upper;
    int32_t below;
    int32_t above;
};

TableView ViewOf(const int32_t* table, int32_t start, int32_t end, int32_t outMin, int32_t outMax) {
    const bool inverted = end < start;
    return TableView{table, inverted ? end : start, inverted ? start : end,
                     inverted ? outMax : outMin, inverted ? outMin : outMax};
}

template <class Sample>
uint32_t ConvertTo8(const TableView& view, const uint8_t* src, uint32_t srcStride, uint8_t* dst,
                    uint32_t dstStride, uint16_t width, uint16_t height, bool onlyInRange) {
    const Sample* tag = nullptr;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = src + size_t(y) * srcStride;
        uint8_t* out = dst + size_t(y) * dstStride;
        for (uint32_t x = 0; x < width; ++x) {
            const int32_t v = ReadSample(in + x * sizeof(Sample), tag);
            if (v >= view.lower && v <= view.upper) {
                out[x] = static_cast<uint8_t>(view.table[v - view.lower]);
            } else if (!onlyInRange) {
                out[x] = static_cast<uint8_t>(v < view.lower ? view.below : view.above);
            }
        }
    }
    return uint32_t(height) * dstStride;
}

template <class Sample>
uint32_t ConvertTo32(const TableView& view, const uint8_t* src, uint32_t srcStride, uint8_t* dst,
                     uint32_t dstStride, uint16_t width, uint16_t height) {
    const Sample* tag = nullptr;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = src + size_t(y) * srcStride;
        uint8_t* out = dst + size_t(y) * dstStride;
        for (uint32_t x = 0; x < width; ++x) {
            const int32_t v = ReadSample(in + x * sizeof(Sample), tag);
            uint32_t pixel;
            if (v >= view.lower && v <= view.upper) {
                pixel = static_cast<uint32_t>(view.table[v - view.lower]);
            } else {
                const uint32_t gray = static_cast<uint32_t>(v < view.lower ? view.below : view.above) & 0xFFu;
                pixel = gray * 0x010101u;
            }
            std::memcpy(out + size_t(x) * 4, &pixel, 4);
        }
    }
    return uint32_t(height) * dstStride;
}

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

}  // namespace

uint32_t LUT::Convert(const uint8_t* src, uint32_t srcStride, uint8_t* dst, uint32_t dstStride,
                      uint16_t width, uint16_t height, bool onlyInRange) {
    if (!ConvertArgumentsValid(width, height, srcStride, dstStride)) return 0;
    return ConvertTo8<uint8_t>(ViewOf(m_table, m_start, m_end, m_outputMin, m_outputMax), src,
                               srcStride, dst, dstStride, width, height, onlyInRange);
}

uint32_t LUT::Convert(const int16_t* src, uint32_t srcStride, uint8_t* dst, uint32_t dstStride,
                      uint16_t width, uint16_t height, bool onlyInRange) {
    if (!ConvertArgumentsValid(width, height, srcStride, dstStride)) return 0;
    return ConvertTo8<int16_t>(ViewOf(m_table, m_start, m_end, m_outputMin, m_outputMax),
                               Bytes(src), srcStride, dst, dstStride, width, height, onlyInRange);
}

uint32_t LUT::Convert(const uint16_t* src, uint32_t srcStride, uint8_t* dst, uint32_t dstStride,
                      uint16_t width, uint16_t height, bool onlyInRange) {
    if (!ConvertArgumentsValid(width, height, srcStride, dstStride)) return 0;
    return ConvertTo8<uint16_t>(ViewOf(m_table, m_start, m_end, m_outputMin, m_outputMax),
                                Bytes(src), srcStride, dst, dstStride, width, height, onlyInRange);
}

uint32_t LUT::Convert(const int16_t* src, uint32_t srcStride, uint32_t* dst, uint32_t dstStride,
                      uint16_t width, uint16_t height) {
    if (!ConvertArgumentsValid(width, height, srcStride, dstStride)) return 0;
    return ConvertTo32<int16_t>(ViewOf(m_table, m_start, m_end, m_outputMin, m_outputMax),
                                Bytes(src), srcStride, Bytes(dst), dstStride, width, height);
}

uint32_t LUT::Convert(const uint16_t* src, uint32_t srcStride, uint32_t* dst, uint32_t dstStride,
                      uint16_t width, uint16_t height) {
    if (!ConvertArgumentsValid(width, height, srcStride, dstStride)) return 0;
    return ConvertTo32<uint16_t>(ViewOf(m_table, m_start, m_end, m_outputMin, m_outputMax),
                                 Bytes(src), srcStride, Bytes(dst), dstStride, width, height);
}
