#include "imaging/convert.h"

#include <cstring>

uint32_t PaddedStride(uint32_t bitCount, uint32_t width) {
    return static_cast<uint32_t>(((uint64_t(bitCount) * width + 31) / 32) * 4);
}

namespace {

// Where (ix, iy) lies in the source rectangle; it decides which neighbours a
// filtered pixel may use.
enum EdgeClass : uint8_t {
    kOutside = 0,
    kInterior = 1,
    kLeftColumn = 2,
    kRightColumn = 3,
    kFirstRow = 4,
    kLastRow = 5,
    kTopLeft = 6,
    kLastRowLeft = 7,
    kRightFirstRow = 8,
    kRightLastRow = 9,
};

enum Blend : uint8_t { kSingle, kDown, kAcross, kFour };

// Neighbours used per class, indexed by EdgeClass. A point outside the
// rectangle cannot occur (positions are clamped) and would take the last row.
const Blend kEdgeBlend[] = {
    kFour,    // 0 outside
    kFour,    // 1 interior
    kFour,    // 2 left column
    kDown,    // 3 right column
    kFour,    // 4 first row
    kAcross,  // 5 last row
    kFour,    // 6 top-left corner
    kAcross,  // 7 last row, left column
    kDown,    // 8 right column, first row
    kSingle,  // 9 right column, last row
};

EdgeClass ClassOf(int32_t ix, int32_t iy, const ImageRect& r) {
    const bool right = ix == r.right - 1, last = iy == r.bottom - 1;
    const bool left = ix == r.left, first = iy == r.top;
    if (ix < r.left || ix >= r.right || iy < r.top || iy >= r.bottom) return kOutside;
    if (right && last) return kRightLastRow;
    if (right) return first ? kRightFirstRow : kRightColumn;
    if (last) return left ? kLastRowLeft : kLastRow;
    if (left) return first ? kTopLeft : kLeftColumn;
    return first ? kFirstRow : kInterior;
}

struct Neighbours {
    float a, b, c, d;  // P(x,y), P(x+1,y), P(x+1,y+1), P(x,y+1)
};

int64_t Filter(Blend blend, uint32_t method, const Neighbours& n, float fx, float fy) {
    if (method == cYimage::kBilinear) {
        switch (blend) {
            case kSingle: return int64_t(n.a);
            case kDown: return int64_t(n.a * (1.0f - fy) + n.d * fy);
            case kAcross: return int64_t(n.a * (1.0f - fx) + n.b * fx);
            case kFour: {
                const float top = n.a + (n.b - n.a) * fx;
                const float bottom = n.d + (n.c - n.d) * fx;
                return int64_t(top + (bottom - top) * fy);
            }
        }
    }
    // Box average over the neighbours in reach.
    const int64_t a = int64_t(n.a), b = int64_t(n.b), c = int64_t(n.c), d = int64_t(n.d);
    switch (blend) {
        case kSingle: return a;
        case kDown: return (a + d) >> 1;
        case kAcross: return (a + b) >> 1;
        case kFour: return (a + b + c + d) >> 2;
    }
    return a;
}

uint32_t ReadAt(const uint8_t* p, uint32_t sampleBytes) {
    if (sampleBytes == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    return *p;
}

void WriteAt(uint8_t* p, uint32_t sampleBytes, int64_t v) {
    if (sampleBytes == 2) {
        const uint16_t s = static_cast<uint16_t>(v);
        std::memcpy(p, &s, 2);
    } else {
        *p = static_cast<uint8_t>(v);
    }
}

}  // namespace

uint32_t Resample(BitmapInfoHeader* srcHeader, const uint8_t* src, const ImageRect* rect,
                  BitmapInfoHeader* dstHeader, uint8_t* dst, uint32_t method) {
    if (srcHeader == nullptr || dstHeader == nullptr || src == nullptr || dst == nullptr) return 0;
    if (srcHeader->biBitCount % 8 != 0 || srcHeader->biBitCount == 0) return 0;
    // Both bitmaps are walked with one pixel size.
    if (dstHeader->biBitCount != srcHeader->biBitCount) return 0;
    if (srcHeader->biWidth <= 0 || srcHeader->biHeight <= 0 || dstHeader->biWidth <= 0 ||
        dstHeader->biHeight <= 0) {
        return 0;
    }

    ImageRect r = rect != nullptr ? *rect : ImageRect{0, 0, srcHeader->biWidth, srcHeader->biHeight};
    if (r.left > r.right) {
        const int32_t t = r.left;
        r.left = r.right;
        r.right = t;
    }
    if (r.top > r.bottom) {
        const int32_t t = r.top;
        r.top = r.bottom;
        r.bottom = t;
    }
    if (r.right == r.left || r.bottom == r.top) return 0;
    if (r.left < 0 || r.top < 0 || r.right > srcHeader->biWidth || r.bottom > srcHeader->biHeight) {
        return 0;
    }

    const uint32_t p = dstHeader->biBitCount / 8u;
    for (BitmapInfoHeader* h : {srcHeader, dstHeader}) {
        if (h->biSizeImage == 0) {
            h->biSizeImage = PaddedStride(h->biBitCount, uint32_t(h->biWidth)) * uint32_t(h->biHeight);
        }
    }
    const uint32_t srcStride = srcHeader->biSizeImage / uint32_t(srcHeader->biHeight);
    const uint32_t dstStride = dstHeader->biSizeImage / uint32_t(dstHeader->biHeight);
    const uint32_t dstWidth = uint32_t(dstHeader->biWidth), dstHeight = uint32_t(dstHeader->biHeight);
    if (uint64_t(srcStride) < uint64_t(srcHeader->biWidth) * p || uint64_t(dstStride) < uint64_t(dstWidth) * p) {
        return 0;
    }
    const uint32_t rectWidth = uint32_t(r.right - r.left), rectHeight = uint32_t(r.bottom - r.top);

    if (rectWidth == dstWidth && rectHeight == dstHeight) {
        for (uint32_t y = 0; y < dstHeight; ++y) {
            std::memcpy(dst + size_t(y) * dstStride,
                        src + size_t(r.top + y) * srcStride + size_t(r.left) * p, size_t(dstWidth) * p);
        }
        return dstHeader->biSizeImage;
    }

    const float sx = float(rectWidth) / float(dstWidth);
    const float sy = float(rectHeight) / float(dstHeight);
    const uint32_t sampleBytes = p == 2 ? 2 : 1;
    const uint32_t samples = p == 2 ? 1 : p;
    for (uint32_t y = 0; y < dstHeight; ++y) {
        const float fy0 = float(y) * sy + float(r.top);
        int32_t iy = int32_t(fy0);
        if (iy >= r.bottom) iy = r.bottom - 1;
        const float fy = fy0 - float(iy);
        uint8_t* out = dst + size_t(y) * dstStride;
        for (uint32_t x = 0; x < dstWidth; ++x) {
            const float fx0 = float(x) * sx + float(r.left);
            int32_t ix = int32_t(fx0);
            if (ix >= r.right) ix = r.right - 1;
            const float fx = fx0 - float(ix);
            const uint8_t* at = src + size_t(iy) * srcStride + size_t(ix) * p;
            if (method != cYimage::kBilinear && method != cYimage::kBox) {
                std::memcpy(out + size_t(x) * p, at, p);
                continue;
            }
            const Blend blend = kEdgeBlend[ClassOf(ix, iy, r)];
            // Neighbours only where the blend reaches, so no read leaves the rectangle.
            const bool across = blend == kAcross || blend == kFour;
            const bool down = blend == kDown || blend == kFour;
            for (uint32_t s = 0; s < samples; ++s) {
                const uint32_t o = s * sampleBytes;
                Neighbours n;
                n.a = float(ReadAt(at + o, sampleBytes));
                n.b = across ? float(ReadAt(at + p + o, sampleBytes)) : 0.0f;
                n.d = down ? float(ReadAt(at + srcStride + o, sampleBytes)) : 0.0f;
                n.c = blend == kFour ? float(ReadAt(at + srcStride + p + o, sampleBytes)) : 0.0f;
                WriteAt(out + size_t(x) * p + o, sampleBytes, Filter(blend, method, n, fx, fy));
            }
        }
    }
    return dstHeader->biSizeImage;
}

namespace {

// Palette or gray expansion of 8-bit rows; last row first and each row right
// to left, so that expanding in place never overwrites unread samples.
uint32_t Expand8(uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height, uint8_t* dst,
                 uint32_t dstStride, const PaletteEntry* palette, uint32_t paletteCount,
                 uint32_t outBytes) {
    if (srcStride == 0) srcStride = PaddedStride(8, width);
    if (dstStride == 0) dstStride = PaddedStride(outBytes * 8, width);
    if (dst == nullptr) dst = src;
    for (uint32_t y = height; y-- > 0;) {
        const uint8_t* in = src + size_t(y) * srcStride;
        uint8_t* out = dst + size_t(y) * dstStride;
        for (uint32_t x = width; x-- > 0;) {
            const uint8_t v = in[x];
            uint8_t bgr[3] = {v, v, v};
            if (palette != nullptr) {
                if (v < paletteCount) {
                    bgr[0] = palette[v].blue;
                    bgr[1] = palette[v].green;
                    bgr[2] = palette[v].red;
                } else {
                    bgr[0] = bgr[1] = bgr[2] = 0;
                }
            }
            uint8_t* px = out + size_t(x) * outBytes;
            px[0] = bgr[0];
            px[1] = bgr[1];
            px[2] = bgr[2];
            if (outBytes == 4) px[3] = 0;
        }
    }
    return height * dstStride;
}

}  // namespace

uint32_t Expand8To24(uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                     uint8_t* dst, uint32_t dstStride, const PaletteEntry* palette,
                     uint32_t paletteCount) {
    return Expand8(src, srcStride, width, height, dst, dstStride, palette, paletteCount, 3);
}

uint32_t Expand8To32(uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                     uint8_t* dst, uint32_t dstStride, const PaletteEntry* palette,
                     uint32_t paletteCount) {
    return Expand8(src, srcStride, width, height, dst, dstStride, palette, paletteCount, 4);
}

uint32_t Expand24To32(uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                      uint8_t* dst, uint32_t dstStride) {
    if (srcStride == 0) srcStride = PaddedStride(24, width);
    if (dstStride == 0) dstStride = PaddedStride(32, width);
    if (dst == nullptr) dst = src;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = src + size_t(y) * srcStride;
        uint8_t* out = dst + size_t(y) * dstStride;
        for (uint32_t x = width; x-- > 0;) {
            const uint8_t b0 = in[3 * x], b1 = in[3 * x + 1], b2 = in[3 * x + 2];
            out[4 * x] = b0;
            out[4 * x + 1] = b1;
            out[4 * x + 2] = b2;
            out[4 * x + 3] = 0;
        }
    }
    return height * dstStride;
}

uint32_t Pack32To24(uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                    uint8_t* dst, uint32_t dstStride) {
    if (srcStride == 0) srcStride = PaddedStride(32, width);
    if (dstStride == 0) dstStride = PaddedStride(24, width);
    if (dst == nullptr) dst = src;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = src + size_t(y) * srcStride;
        uint8_t* out = dst + size_t(y) * dstStride;
        for (uint32_t x = width; x-- > 0;) {
            const uint8_t b0 = in[4 * x], b1 = in[4 * x + 1], b2 = in[4 * x + 2];
            out[3 * x] = b0;
            out[3 * x + 1] = b1;
            out[3 * x + 2] = b2;
        }
    }
    return height * dstStride;
}

uint32_t ColorRowsToGray(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                         bool fourBytes, uint8_t* dst, uint32_t dstStride, uint32_t max,
                         uint32_t outputBits) {
    const uint32_t pixel = fourBytes ? 4 : 3;
    const uint32_t outBytes = outputBits == 8 ? 1 : 2;
    if (srcStride == 0) srcStride = PaddedStride(pixel * 8, width);
    if (dstStride == 0) dstStride = PaddedStride(outBytes * 8, width);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = src + size_t(y) * srcStride;
        uint8_t* out = dst + size_t(y) * dstStride;
        for (uint32_t x = width; x-- > 0;) {
            const uint8_t* px = in + size_t(x) * pixel;
            const double gray = (0.587 * px[1] + 0.299 * px[0] + 0.114 * px[2]) * max / 255.0;
            WriteAt(out + size_t(x) * outBytes, outBytes, static_cast<int64_t>(gray));
        }
    }
    return height * dstStride;
}
