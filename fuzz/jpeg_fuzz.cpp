// The JPEG decoder over arbitrary bytes, read through a memory-backed cYfile.
// Input: byte 0 bit 0: the header only, else the pixels too; bit 1: the pixels
// through DecodeDib into a caller's block instead of Decode.
#include "fuzz/fuzz_support.h"

#include "imaging/image_jpg.h"

#include <new>
#include <vector>

namespace {

// A few bytes can declare an image of up to the image buffer's 2 GB limit,
// which Create accepts and the decoder then fills. A caller reads the header
// first and decodes pixels only for an image it can hold; so does this one.
constexpr uint64_t kMaxCallerBlock = 16u << 20;

uint64_t paddedSize(const BitmapInfoHeader& h) {
    const uint64_t width = h.biWidth < 0 ? 0 : uint64_t(h.biWidth);
    const uint64_t height = h.biHeight < 0 ? uint64_t(-int64_t(h.biHeight)) : uint64_t(h.biHeight);
    return ((width * h.biBitCount + 31) / 32) * 4 * height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool withPixels = (data[0] & 1) == 0;
    const bool dib = (data[0] & 2) != 0;
    RefPtr<cYfile> file(new fuzz::MemoryFile(data + 1, size - 1));
    cYimage_jpg decoder;
    BitmapInfoHeader header{};
    header.biSize = sizeof header;
    header.biPlanes = 1;
    if (!decoder.DecodeDib(file, &header, nullptr)) return 0;
    RefPtr<cYfile> whole(new fuzz::MemoryFile(data + 1, size - 1));
    if (!withPixels) {
        cYimage_jpg image;
        image.Decode(whole, 0);
        return 0;
    }
    const uint64_t need = header.biSizeImage != 0 ? header.biSizeImage : paddedSize(header);
    if (need == 0 || need > kMaxCallerBlock) return 0;
    if (!dib) {
        cYimage_jpg image;
        image.Decode(whole, 1);
        return 0;
    }
    std::vector<uint8_t> bits(static_cast<size_t>(need));
    decoder.DecodeDib(whole, &header, bits.data());
    return 0;
}
