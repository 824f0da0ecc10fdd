// In-memory device-independent bitmap: a Windows bitmap info header, an
// optional palette, frames of bottom-up rows in one buffer (owned or borrowed),
// and a tone curve.
#pragma once

#include "dicom/refptr.h"
#include "imaging/lut.h"

#include <cstddef>
#include <cstdint>
#include <streambuf>

// The Windows BITMAPINFOHEADER layout (40 bytes, little endian in files).
struct BitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40, "bitmap info header must keep the Windows layout");

struct PaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
};
static_assert(sizeof(PaletteEntry) == 4, "palette entries are 4 bytes");

// Rectangle in pixels; right and bottom are exclusive.
struct ImageRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

#define CYIMAGE_MAX_MEMORY 0x7FFFFFFFu

class cYimage {
public:
    enum ResampleMethod : uint32_t { kNearest = 1, kBilinear = 2, kBox = 3 };
    // Frame arguments of GetBits.
    static constexpr int32_t kCurrentFrame = -1;
    static constexpr int32_t kFirstBufferedFrame = -2;
    static constexpr int32_t kReloadWindow = -9;

    explicit cYimage(uint32_t formatCode = 0);
    virtual ~cYimage();

    cYimage(const cYimage&) = delete;
    cYimage& operator=(const cYimage&) = delete;

    // Writing in the image's file format; the base has none.
    virtual bool Encode(std::streambuf& out, cYimage* image, const char* options);
    virtual bool Save(std::streambuf& out, const char* options);
    // Brings `count` frames from `first` on into the buffer; the number loaded,
    // <= 0 on failure. Images here hold all their frames, so the base loads none.
    virtual int32_t LoadFrames(int32_t first, int32_t count);

    void Init(uint32_t formatCode);
    void FreeBits();
    // Takes the header's geometry; fills in biSizeImage when it is 0. With
    // frames < 1 only the geometry is taken and nothing is allocated.
    bool Create(BitmapInfoHeader* header, int32_t frames, uint32_t formatCode);
    bool CreateFromSize(uint16_t width, uint16_t height, uint16_t bitCount, int32_t frames,
                        uint32_t formatCode);
    // Works on bytes owned by the caller, which must outlive the image.
    void Attach(uint8_t* bytes, uint32_t size, int32_t frames, PaletteEntry* palette);
    uint8_t* GetBitsStart();
    uint8_t* GetBits(uint32_t row, int32_t frame);
    // Shares other's pixels without owning them; null resets this image.
    void CopyFrom(const cYimage* other);
    bool Flip(bool horizontal, bool allBufferedFrames);

    // Rendering into 8, 24 and 32-bit bitmaps.
    void GetDibHeader(BitmapInfoHeader* header, PaletteEntry* palette);
    uint32_t GetDibData(BitmapInfoHeader* header, uint8_t* bits);
    uint32_t Render16(BitmapInfoHeader* header, uint8_t* bits);
    bool CopyInto(cYimage* target, const ImageRect* rect);
    bool ColorToGray(cYimage* target);

    uint32_t RowWidth() const { return m_rowWidth; }
    uint16_t Width() const { return m_width; }
    uint16_t Height() const { return m_height; }
    uint16_t DeclaredBitCount() const { return m_declaredBitCount; }
    uint16_t BitCount() const { return m_bitCount; }
    uint32_t PaletteCount() const { return m_paletteCount; }
    uint32_t FormatCode() const { return m_formatCode; }
    int32_t CurrentFrame() const { return m_currentFrame; }
    int32_t FrameCount() const { return m_frameCount; }
    int32_t FirstBufferedFrame() const { return m_firstBufferedFrame; }
    int32_t BufferedFrames() const { return m_bufferedFrames; }
    uint8_t* Buffer() const { return m_buffer; }
    uint32_t Capacity() const { return m_capacity; }
    bool OwnsBuffer() const { return m_ownsBuffer != 0; }
    PaletteEntry* Palette() const { return m_palette; }
    const char* ErrorText() const { return m_errorText; }

    LUT& ToneCurve() { return m_toneCurve; }
    void SetResampleMethod(uint32_t method) { m_resampleMethod = method; }
    void SetSignedSamples(bool isSigned) { m_signedSamples = isSigned ? 1 : 0; }

protected:
    void SetError(const char* text);
    // A header describing this image's rows: biSizeImage = row width * height.
    BitmapInfoHeader OwnHeader() const;

    uint32_t m_rowWidth;
    uint16_t m_width;
    uint16_t m_height;
    uint16_t m_declaredBitCount;
    uint16_t m_bitCount;
    uint32_t m_paletteCount;
    uint32_t m_formatCode;
    uint8_t m_signedSamples;
    int32_t m_currentFrame;
    int32_t m_frameCount;
    int32_t m_firstBufferedFrame;
    int32_t m_bufferedFrames;
    LUT m_toneCurve;
    uint32_t m_resampleMethod;
    char m_errorText[256];
    uint8_t* m_buffer;
    uint32_t m_capacity;
    uint8_t m_ownsBuffer;
    PaletteEntry* m_palette;
};
