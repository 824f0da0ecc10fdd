#include "imaging/image.h"

#include <cstring>
#include <new>

namespace {

const char kCreateZeroSize[] = "cYimage::Create : width and height must be greater than zero";
const char kCreateTooLarge[] = "cYimage::Create : width and height must not exceed 65535";
const char kCreateBitCount[] = "cYimage::Create : Invalid biBitCount";
const char kCreatePalette[] = "cYimage::Create : Invalid biClrUsed";
const char kCreateRowWidth[] = "cYimage::Create : biSizeImage too small for the rows";
const char kMaxMemory[] = "CYIMAGE_MAX_MEMORY exceeded";
const char kCreateAlloc[] = "cYimage::Create can't allocate memory";
const char kInvalidData[] = "cYimage: invalid image data";

constexpr int32_t kMaxDimension = 65535;
constexpr uint32_t kMaxPaletteEntries = 256;

// Storage unit per pixel for a declared bit count; 0 for counts not handled.
struct BitCountClass {
    uint16_t lowest;
    uint16_t highest;
    uint16_t effective;
};
const BitCountClass kBitCountClasses[] = {
    {0, 0, 16},
    {1, 8, 8},
    {9, 16, 16},
    {24, 24, 24},
    {32, 32, 32},
};

uint16_t EffectiveBitCount(uint16_t declared) {
    for (const BitCountClass& c : kBitCountClasses) {
        if (declared >= c.lowest && declared <= c.highest) return c.effective;
    }
    return 0;
}

void SwapBytes(uint8_t* a, uint8_t* b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

}  // namespace

cYimage::cYimage(uint32_t formatCode) { Init(formatCode); }

cYimage::~cYimage() { FreeBits(); }

bool cYimage::Encode(std::streambuf&, cYimage*, const char*) { return false; }
bool cYimage::Save(std::streambuf&, const char*) { return false; }
int32_t cYimage::LoadFrames(int32_t, int32_t) { return 0; }

void cYimage::Init(uint32_t formatCode) {
    m_rowWidth = 0;
    m_width = 0;
    m_height = 0;
    m_declaredBitCount = 0;
    m_bitCount = 0;
    m_paletteCount = 0;
    m_formatCode = formatCode;
    m_signedSamples = 0;
    m_currentFrame = 0;
    m_frameCount = 0;
    m_firstBufferedFrame = 0;
    m_bufferedFrames = 0;
    m_toneCurve.ResetCurve(0, 255);
    m_errorText[0] = '\0';
    m_buffer = nullptr;
    m_capacity = 0;
    m_palette = nullptr;
    m_ownsBuffer = 1;
    m_resampleMethod = kNearest;
}

void cYimage::SetError(const char* text) {
    std::strncpy(m_errorText, text, sizeof m_errorText - 1);
    m_errorText[sizeof m_errorText - 1] = '\0';
}

void cYimage::FreeBits() {
    if (m_ownsBuffer != 0 && m_buffer != nullptr) delete[] m_buffer;
    m_buffer = nullptr;
    m_capacity = 0;
    m_ownsBuffer = 1;
    m_palette = nullptr;
}

bool cYimage::Create(BitmapInfoHeader* header, int32_t frames, uint32_t formatCode) {
    if (header == nullptr || header->biWidth == 0 || header->biHeight == 0) {
        SetError(kCreateZeroSize);
        return false;
    }
    // Width and height are kept in 16 bits, and rows are always bottom-up:
    // negative (top-down) or oversized headers are refused, not truncated.
    if (header->biWidth < 0 || header->biHeight < 0) {
        SetError(kCreateZeroSize);
        return false;
    }
    if (header->biWidth > kMaxDimension || header->biHeight > kMaxDimension) {
        SetError(kCreateTooLarge);
        return false;
    }
    const uint16_t effective = EffectiveBitCount(header->biBitCount);
    if (effective == 0) {
        SetError(kCreateBitCount);
        return false;
    }
    const uint64_t width = uint32_t(header->biWidth);
    const uint64_t height = uint32_t(header->biHeight);
    if (uint64_t(effective / 8) * height * width > CYIMAGE_MAX_MEMORY) {
        SetError(kMaxMemory);
        return false;
    }
    // GetDibHeader hands out at most 256 entries; larger palettes are not bitmaps.
    if (header->biClrUsed > kMaxPaletteEntries) {
        SetError(kCreatePalette);
        return false;
    }
    // A caller's row width must hold a row of pixels: every reader of the rows
    // relies on it.
    if (header->biSizeImage != 0 && header->biSizeImage / height < (width * effective + 7) / 8) {
        SetError(kCreateRowWidth);
        return false;
    }

    m_signedSamples = 0;
    m_declaredBitCount = header->biBitCount;
    m_bitCount = effective;
    m_width = static_cast<uint16_t>(width);
    m_height = static_cast<uint16_t>(height);
    if (header->biSizeImage == 0) {
        header->biSizeImage = static_cast<uint32_t>(((width * effective + 31) / 32) * 4 * height);
    }
    m_rowWidth = static_cast<uint32_t>(header->biSizeImage / height);
    if (formatCode != 0) m_formatCode = formatCode;
    m_paletteCount = header->biClrUsed;
    m_currentFrame = 0;
    m_firstBufferedFrame = 0;
    m_bufferedFrames = 0;
    m_frameCount = frames < 1 ? 0 : frames;
    if (m_frameCount == 0) return true;

    m_bufferedFrames = m_frameCount;

    const uint64_t needed = height * uint64_t(m_frameCount) * m_rowWidth + uint64_t(m_paletteCount) * 4;
    if (needed > CYIMAGE_MAX_MEMORY) {
        SetError(kMaxMemory);
        return false;
    }
    if (needed > m_capacity) {
        FreeBits();
        m_buffer = new (std::nothrow) uint8_t[size_t(needed)];
        if (m_buffer == nullptr) {
            SetError(kCreateAlloc);
            m_capacity = 0;
            return false;
        }
        m_capacity = static_cast<uint32_t>(needed);
    }
    m_palette = reinterpret_cast<PaletteEntry*>(m_buffer);
    m_toneCurve.ResetCurve(0, 255);
    return true;
}

bool cYimage::CreateFromSize(uint16_t width, uint16_t height, uint16_t bitCount, int32_t frames,
                             uint32_t formatCode) {
    BitmapInfoHeader header = {};
    header.biSize = sizeof(BitmapInfoHeader);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bitCount;
    return Create(&header, frames, formatCode);
}

void cYimage::Attach(uint8_t* bytes, uint32_t size, int32_t frames, PaletteEntry* palette) {
    FreeBits();
    m_buffer = bytes;
    m_ownsBuffer = 0;
    m_capacity = size;
    m_palette = palette;
    if (palette == nullptr) m_paletteCount = 0;
    m_currentFrame = 0;
    m_frameCount = frames;
    m_firstBufferedFrame = 0;
    // Only frames that lie wholly in the given bytes count as buffered, so
    // that no row address points past them.
    m_bufferedFrames = frames;
    const uint64_t frameBytes = uint64_t(m_height) * m_rowWidth;
    if (frameBytes != 0 && frames > 0) {
        const uint64_t fit = size / frameBytes;
        if (fit < uint64_t(frames)) m_bufferedFrames = static_cast<int32_t>(fit);
    }
}

uint8_t* cYimage::GetBitsStart() {
    if (m_buffer == nullptr) return nullptr;
    if (m_paletteCount != 0 && reinterpret_cast<uint8_t*>(m_palette) == m_buffer) {
        return m_buffer + m_paletteCount * 4;
    }
    return m_buffer;
}

uint8_t* cYimage::GetBits(uint32_t row, int32_t frame) {
    if (m_buffer == nullptr) return nullptr;
    if (frame == kReloadWindow) {
        if (LoadFrames(m_firstBufferedFrame, m_bufferedFrames) <= 0) return nullptr;
        return GetBitsStart();
    }
    if (frame == kFirstBufferedFrame) {
        frame = m_firstBufferedFrame;
    } else if (frame < 0 || frame >= m_frameCount) {
        frame = m_currentFrame;
    }
    const uint64_t frameBytes = uint64_t(m_height) * m_rowWidth;
    if (frame < m_firstBufferedFrame || frame - m_firstBufferedFrame >= m_bufferedFrames) {
        const uint64_t paletteBytes = uint64_t(m_paletteCount) * 4;
        if (frameBytes == 0 || m_capacity < paletteBytes) return nullptr;
        int64_t n = int64_t((m_capacity - paletteBytes) / frameBytes);
        if (frame + n > m_frameCount) n = int64_t(m_frameCount) - frame;
        const int32_t loaded = LoadFrames(frame, static_cast<int32_t>(n));
        if (loaded <= 0) return nullptr;
        m_firstBufferedFrame = frame;
        m_bufferedFrames = loaded;
    }
    m_currentFrame = frame;
    return GetBitsStart() + (uint64_t(frame - m_firstBufferedFrame) * m_height + row) * m_rowWidth;
}

void cYimage::CopyFrom(const cYimage* other) {
    FreeBits();
    if (other == nullptr) {
        Init(0);
        return;
    }
    m_rowWidth = other->m_rowWidth;
    m_width = other->m_width;
    m_height = other->m_height;
    m_declaredBitCount = other->m_declaredBitCount;
    m_bitCount = other->m_bitCount;
    m_paletteCount = other->m_paletteCount;
    m_formatCode = other->m_formatCode;
    m_signedSamples = other->m_signedSamples;
    m_currentFrame = other->m_currentFrame;
    m_frameCount = other->m_frameCount;
    m_firstBufferedFrame = other->m_firstBufferedFrame;
    m_bufferedFrames = other->m_bufferedFrames;
    m_resampleMethod = other->m_resampleMethod;
    m_toneCurve = other->m_toneCurve;
    m_errorText[0] = '\0';
    m_ownsBuffer = 0;
    m_buffer = other->m_buffer;
    m_capacity = other->m_capacity;
    m_palette = other->m_palette;
}

bool cYimage::Flip(bool horizontal, bool allBufferedFrames) {
    if (m_buffer == nullptr) {
        SetError(kInvalidData);
        return false;
    }
    int32_t count;
    uint8_t* start;
    if (allBufferedFrames) {
        count = m_bufferedFrames;
        start = GetBitsStart();
    } else {
        count = 1;
        start = GetBits(0, kCurrentFrame);
    }
    if (count < 1 || start == nullptr) return false;

    const uint32_t pixelBytes = m_bitCount / 8u;
    const size_t frameBytes = size_t(m_height) * m_rowWidth;
    for (int32_t f = 0; f < count; ++f) {
        uint8_t* frame = start + size_t(f) * frameBytes;
        if (horizontal) {
            for (uint32_t y = 0; y < m_height; ++y) {
                uint8_t* row = frame + size_t(y) * m_rowWidth;
                for (uint32_t k = 0; k < m_width / 2u; ++k) {
                    SwapBytes(row + k * pixelBytes, row + (m_width - 1u - k) * pixelBytes, pixelBytes);
                }
            }
        } else {
            uint8_t* temporary = new (std::nothrow) uint8_t[m_rowWidth];
            if (temporary == nullptr) return false;
            for (uint32_t j = 0; j < m_height / 2u; ++j) {
                uint8_t* a = frame + size_t(j) * m_rowWidth;
                uint8_t* b = frame + size_t(m_height - 1u - j) * m_rowWidth;
                std::memcpy(temporary, a, m_rowWidth);
                std::memcpy(a, b, m_rowWidth);
                std::memcpy(b, temporary, m_rowWidth);
            }
            delete[] temporary;
        }
    }
    return true;
}

BitmapInfoHeader cYimage::OwnHeader() const {
    BitmapInfoHeader header = {};
    header.biSize = sizeof(BitmapInfoHeader);
    header.biWidth = m_width;
    header.biHeight = m_height;
    header.biPlanes = 1;
    header.biBitCount = m_bitCount;
    header.biSizeImage = m_rowWidth * m_height;
    return header;
}
