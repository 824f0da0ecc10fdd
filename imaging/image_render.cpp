// Rendering of an image's current frame into 8, 24 and 32-bit bitmaps.
#include "imaging/convert.h"
#include "imaging/image.h"

#include <cstring>

namespace {

const char kDibNoData[] = "cYimage::GetDibData invalid image data";
const char kDibBitCount[] = "cYimage::GetDibData invalid biBitCount,only 8/24/32";
const char kDibZeroSize[] = "cYimage::GetDibData width and height must be greater than zero";
const char kDibTooLarge[] = "cYimage::GetDibData width and height must not exceed 65535";
const char kDibRowsTooSmall[] = "cYimage::GetDibData biSizeImage too small for the rows";
const char kInvalidData[] = "cYimage: invalid image data";

// A declared count of 0 stores 16-bit samples; their range is taken as 16 bits.
uint32_t SampleBits(uint16_t declared, uint16_t effective) { return declared != 0 ? declared : effective; }

uint32_t MaxSample(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << bits) - 1; }


uint32_t RenderSame(cYimage& image, BitmapInfoHeader* header, uint8_t* bits);
uint32_t RenderDeep(cYimage& image, BitmapInfoHeader* header, uint8_t* bits);
uint32_t RenderExpand8(cYimage& image, BitmapInfoHeader* header, uint8_t* bits);
uint32_t RenderToGray(cYimage& image, BitmapInfoHeader* header, uint8_t* bits);
uint32_t RenderExpand24(cYimage& image, BitmapInfoHeader* header, uint8_t* bits);
uint32_t RenderPack32(cYimage& image, BitmapInfoHeader* header, uint8_t* bits);

// Rendering paths by the image's storage unit (0: equal to the target) and the
// target bit count.
struct RenderPath {
    uint16_t imageBits;
    uint16_t targetBits;
    uint32_t (*render)(cYimage& image, BitmapInfoHeader* header, uint8_t* bits);
};

const RenderPath kRenderPaths[] = {
    {0, 8, RenderSame},
    {0, 24, RenderSame},
    {0, 32, RenderSame},
    {16, 8, RenderDeep},
    {16, 24, RenderDeep},
    {16, 32, RenderDeep},
    {8, 24, RenderExpand8},
    {8, 32, RenderExpand8},
    {24, 8, RenderToGray},
    {24, 32, RenderExpand24},
    {32, 24, RenderPack32},
    {32, 8, RenderToGray},
};

// A temporary image over the caller's bitmap, described by the target header.
bool MakeView(cYimage& view, const BitmapInfoHeader* header, uint8_t* bits) {
    BitmapInfoHeader copy = *header;
    if (!view.Create(&copy, 0, 0)) return false;
    view.Attach(bits, uint32_t(view.Height()) * view.RowWidth(), 1, nullptr);
    return true;
}

uint32_t TargetStride(const BitmapInfoHeader* header) {
    return header->biSizeImage / uint32_t(header->biHeight);
}

uint32_t RenderSame(cYimage& image, BitmapInfoHeader* header, uint8_t* bits) {
    cYimage view;
    if (!MakeView(view, header, bits) || !image.CopyInto(&view, nullptr)) return 0;
    if (header->biBitCount == 8 && image.ToneCurve().Table() != nullptr) {
        uint8_t* rows = view.GetBits(0, cYimage::kCurrentFrame);
        if (image.ToneCurve().Convert(rows, view.RowWidth(), rows, view.RowWidth(), view.Width(),
                                      view.Height(), false) == 0) {
            return 0;
        }
    }
    return header->biSizeImage;
}

uint32_t RenderDeep(cYimage& image, BitmapInfoHeader* header, uint8_t* bits) {
    return image.Render16(header, bits);
}

uint32_t RenderExpand8(cYimage& image, BitmapInfoHeader* header, uint8_t* bits) {
    cYimage view;
    const uint16_t w = uint16_t(header->biWidth), h = uint16_t(header->biHeight);
    if (!view.CreateFromSize(w, h, 8, 0, 0)) return 0;
    view.Attach(bits, uint32_t(h) * view.RowWidth(), 1, nullptr);
    if (!image.CopyInto(&view, nullptr)) return 0;
    if (image.ToneCurve().Table() != nullptr &&
        image.ToneCurve().Convert(bits, view.RowWidth(), bits, view.RowWidth(), w, h, false) == 0) {
        return 0;
    }
    const PaletteEntry* palette = image.PaletteCount() != 0 ? image.Palette() : nullptr;
    const uint32_t written =
        header->biBitCount == 24
            ? Expand8To24(bits, view.RowWidth(), w, h, nullptr, TargetStride(header), palette, image.PaletteCount())
            : Expand8To32(bits, view.RowWidth(), w, h, nullptr, TargetStride(header), palette, image.PaletteCount());
    if (written == 0) return 0;
    header->biSizeImage = written;
    return written;
}

uint32_t RenderToGray(cYimage& image, BitmapInfoHeader* header, uint8_t* bits) {
    cYimage color;
    const uint16_t w = uint16_t(header->biWidth), h = uint16_t(header->biHeight);
    if (!color.CreateFromSize(w, h, image.BitCount(), 1, 0) || !image.CopyInto(&color, nullptr)) return 0;
    cYimage view;
    if (!MakeView(view, header, bits) || !color.ColorToGray(&view)) return 0;
    return header->biSizeImage;
}

uint32_t RenderExpand24(cYimage& image, BitmapInfoHeader* header, uint8_t* bits) {
    cYimage color;
    const uint16_t w = uint16_t(header->biWidth), h = uint16_t(header->biHeight);
    if (!color.CreateFromSize(w, h, 24, 1, 0) || !image.CopyInto(&color, nullptr)) return 0;
    if (Expand24To32(color.GetBits(0, cYimage::kCurrentFrame), color.RowWidth(), w, h, bits,
                     TargetStride(header)) == 0) {
        return 0;
    }
    return header->biSizeImage;
}

uint32_t RenderPack32(cYimage& image, BitmapInfoHeader* header, uint8_t* bits) {
    cYimage color;
    const uint16_t w = uint16_t(header->biWidth), h = uint16_t(header->biHeight);
    if (!color.CreateFromSize(w, h, 32, 1, 0) || !image.CopyInto(&color, nullptr)) return 0;
    if (Pack32To24(color.GetBits(0, cYimage::kCurrentFrame), color.RowWidth(), w, h, bits,
                   TargetStride(header)) == 0) {
        return 0;
    }
    return header->biSizeImage;
}

}  // namespace

void cYimage::GetDibHeader(BitmapInfoHeader* header, PaletteEntry* palette) {
    if (header == nullptr) return;
    std::memset(header, 0, sizeof *header);
    header->biSize = sizeof(BitmapInfoHeader);
    header->biWidth = m_width;
    header->biHeight = m_height;
    header->biPlanes = 1;
    uint16_t bitCount = m_bitCount == 16 ? 8 : m_bitCount;
    if (m_toneCurve.Table() != nullptr && m_toneCurve.IsColorTable()) bitCount = 32;
    header->biBitCount = bitCount;
    if (bitCount == 8) {
        if (m_paletteCount == 0) {
            header->biClrUsed = 256;
            if (palette != nullptr) {
                for (uint32_t i = 0; i < 256; ++i) palette[i] = PaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0};
            }
        } else {
            header->biClrUsed = m_paletteCount;
            if (palette != nullptr && m_palette != nullptr) {
                const uint32_t entries = m_paletteCount < 256 ? m_paletteCount : 256;
                std::memcpy(palette, m_palette, entries * sizeof(PaletteEntry));
            }
        }
    }
    header->biSizeImage = PaddedStride(bitCount, m_width) * m_height;
}

uint32_t cYimage::GetDibData(BitmapInfoHeader* header, uint8_t* bits) {
    if (m_buffer == nullptr || header == nullptr) {
        SetError(kDibNoData);
        return 0;
    }
    const uint16_t target = header->biBitCount;
    if (target != 8 && target != 24 && target != 32) {
        SetError(kDibBitCount);
        return 0;
    }
    // Top-down (negative) heights are refused with zero sizes; bitmaps wider or
    // higher than an image can be would be truncated by the temporaries.
    if (header->biHeight <= 0 || header->biWidth <= 0) {
        SetError(kDibZeroSize);
        return 0;
    }
    if (header->biHeight > 65535 || header->biWidth > 65535) {
        SetError(kDibTooLarge);
        return 0;
    }
    const uint32_t padded = PaddedStride(target, uint32_t(header->biWidth)) * uint32_t(header->biHeight);
    if (bits == nullptr) {
        header->biSizeImage = padded;
        return padded;
    }
    if (header->biSizeImage == 0) header->biSizeImage = padded;
    if (uint64_t(TargetStride(header)) < uint64_t(target / 8) * uint32_t(header->biWidth)) {
        SetError(kDibRowsTooSmall);
        return 0;
    }

    const RenderPath* path = nullptr;
    for (const RenderPath& p : kRenderPaths) {
        const uint16_t source = p.imageBits == 0 ? target : p.imageBits;
        if (source == m_bitCount && p.targetBits == target) {
            path = &p;
            break;
        }
    }
    if (path == nullptr || path->render(*this, header, bits) == 0) return 0;

    return header->biSizeImage;
}

uint32_t cYimage::Render16(BitmapInfoHeader* header, uint8_t* bits) {
    if (header == nullptr || bits == nullptr || header->biWidth <= 0 || header->biHeight <= 0 ||
        header->biWidth > 65535 || header->biHeight > 65535) {
        return 0;
    }
    if (m_toneCurve.Table() == nullptr) {
        const int64_t m = MaxSample(SampleBits(m_declaredBitCount, m_bitCount));
        if (m_signedSamples != 0) {
            m_toneCurve.BuildTable(static_cast<int32_t>(-(m / 2)), static_cast<int32_t>(m / 2));
        } else {
            m_toneCurve.BuildTable(0, static_cast<int32_t>(m));
        }
    }
    const uint16_t w = uint16_t(header->biWidth), h = uint16_t(header->biHeight);
    const uint8_t* source = GetBits(0, kCurrentFrame);
    uint32_t sourceStride = m_rowWidth;
    if (source == nullptr) return 0;

    cYimage resized;
    if (w != m_width || h != m_height) {
        if (!resized.CreateFromSize(w, h, m_declaredBitCount, 1, 0) || !CopyInto(&resized, nullptr)) return 0;
        source = resized.GetBits(0, kCurrentFrame);
        sourceStride = resized.RowWidth();
    }
    if (header->biSizeImage == 0) header->biSizeImage = PaddedStride(header->biBitCount, w) * h;
    const uint32_t targetStride = header->biSizeImage / h;

    if (m_toneCurve.Table() != nullptr && m_toneCurve.IsColorTable() && header->biBitCount == 32) {
        uint32_t* out = reinterpret_cast<uint32_t*>(bits);
        const uint32_t written =
            m_signedSamples != 0
                ? m_toneCurve.Convert(reinterpret_cast<const int16_t*>(source), sourceStride, out, targetStride, w, h)
                : m_toneCurve.Convert(reinterpret_cast<const uint16_t*>(source), sourceStride, out, targetStride, w, h);
        if (written != 0) header->biSizeImage = written;
        return written;
    }

    const uint32_t grayStride = header->biBitCount == 8 ? targetStride : PaddedStride(8, w);
    const uint32_t gray =
        m_signedSamples != 0
            ? m_toneCurve.Convert(reinterpret_cast<const int16_t*>(source), sourceStride, bits, grayStride, w, h, false)
            : m_toneCurve.Convert(reinterpret_cast<const uint16_t*>(source), sourceStride, bits, grayStride, w, h, false);
    if (gray == 0) return 0;

    if (header->biBitCount == 24 || header->biBitCount == 32) {
        const PaletteEntry* palette = m_paletteCount != 0 ? m_palette : nullptr;
        const uint32_t expanded =
            header->biBitCount == 24
                ? Expand8To24(bits, gray / h, w, h, nullptr, targetStride, palette, m_paletteCount)
                : Expand8To32(bits, gray / h, w, h, nullptr, targetStride, palette, m_paletteCount);
        header->biSizeImage = expanded;
    } else {
        header->biSizeImage = gray;
    }
    return header->biSizeImage;
}

bool cYimage::CopyInto(cYimage* target, const ImageRect* rect) {
    if (target == nullptr || target->m_bitCount != m_bitCount) return false;
    uint8_t* source = GetBits(0, kCurrentFrame);
    uint8_t* destination = target->GetBits(0, kCurrentFrame);
    if (source == nullptr || destination == nullptr) {
        SetError(kInvalidData);
        return false;
    }
    BitmapInfoHeader from = OwnHeader();
    BitmapInfoHeader to = target->OwnHeader();
    return Resample(&from, source, rect, &to, destination, m_resampleMethod) != 0;
}

bool cYimage::ColorToGray(cYimage* target) {
    if (target == nullptr || (m_declaredBitCount != 24 && m_declaredBitCount != 32)) return false;
    // The target's rows are written at this image's size and in 8 or 16 bits.
    if (target->m_width != m_width || target->m_height != m_height ||
        (target->m_bitCount != 8 && target->m_bitCount != 16)) {
        return false;
    }
    const uint8_t* source = GetBits(0, kCurrentFrame);
    uint8_t* destination = target->GetBits(0, kCurrentFrame);
    if (source == nullptr || destination == nullptr) {
        SetError(kInvalidData);
        return false;
    }
    const uint32_t max = MaxSample(SampleBits(target->m_declaredBitCount, target->m_bitCount));
    ColorRowsToGray(source, m_rowWidth, m_width, m_height, m_bitCount == 32, destination,
                    target->m_rowWidth, max, target->m_bitCount == 8 ? 8 : 16);
    return true;
}

