// Tone curve: a table from a contiguous range of stored sample values to
// display values, filled from one of seven curve shapes.
#pragma once

#include <cstdint>

class LUT {
public:
    enum CurveType : uint32_t {
        kLine = 0,
        kPower = 1,
        kLogistic = 2,
        kCubicA = 3,
        kCubicB = 4,
        kCubicC = 5,
        kBezier = 6,
    };

    LUT();
    LUT(const LUT& other);
    LUT& operator=(const LUT& other);
    ~LUT();

    // Back to the straight line over an empty range; the table is discarded.
    void ResetCurve(int32_t outputMin, int32_t outputMax);
    // Fills the table for the inputs between start and end with the current
    // curve. An end below start inverts the curve. Null when the range is a
    // single value, the curve type is unknown or memory runs out.
    const int32_t* BuildTable(int32_t start, int32_t end);

    // Map `height` rows of `width` samples. Strides are in bytes. With
    // onlyInRange, samples outside the table leave their destination byte as
    // it was. Results are height * dstStride, or 0 after showing a message box
    // when the arguments are empty or there is no table. 8-bit source and
    // destination may be the same buffer.
    uint32_t Convert(const uint8_t* src, uint32_t srcStride, uint8_t* dst, uint32_t dstStride,
                     uint16_t width, uint16_t height, bool onlyInRange);
    uint32_t Convert(const int16_t* src, uint32_t srcStride, uint8_t* dst, uint32_t dstStride,
                     uint16_t width, uint16_t height, bool onlyInRange);
    uint32_t Convert(const uint16_t* src, uint32_t srcStride, uint8_t* dst, uint32_t dstStride,
                     uint16_t width, uint16_t height, bool onlyInRange);
    // Writes whole 32-bit pixels.
    uint32_t Convert(const int16_t* src, uint32_t srcStride, uint32_t* dst, uint32_t dstStride,
                     uint16_t width, uint16_t height);
    uint32_t Convert(const uint16_t* src, uint32_t srcStride, uint32_t* dst, uint32_t dstStride,
                     uint16_t width, uint16_t height);

    uint32_t m_curveType;
    float m_exponent;
    float m_firstX;
    float m_firstY;
    float m_secondX;
    float m_secondY;
    uint32_t m_bezierSamples;
    int32_t m_start;
    int32_t m_end;
    int32_t m_outputMin;
    int32_t m_outputMax;

    const int32_t* Table() const { return m_table; }
    bool IsColorTable() const { return m_colorTable != 0; }
    void SetColorTable(bool color) { m_colorTable = color ? 1 : 0; }

private:
    void FreeTable();
    bool FillBezier(uint32_t n, bool inverted);
    bool ConvertArgumentsValid(uint16_t width, uint16_t height, uint32_t srcStride,
                               uint32_t dstStride) const;

    int32_t* m_table;
    // Entries the table was allocated with; it may be reused for smaller ranges.
    uint32_t m_tableEntries;
    uint8_t m_colorTable;
};
