// The JPEG decoder over arbitrary bytes, read through a memory-backed cYfile.
// Input: byte 0 bit 0: the header only, else the pixels too; bit 1: through
// DecodeDib into a caller's block instead of Decode.
#include "fuzz/fuzz_support.h"

#include "imaging/image_jpg.h"

#include <new>
#include <vector>

namespace {

// A caller of DecodeDib sizes its block from the header; larger images are not
// read here, as such a caller would not have the memory either.
constexpr uint64_t kMaxCallerBlock = 64u << 20;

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
    if (!dib) {
        cYimage_jpg image;
        image.Decode(file, withPixels ? 1 : 0);
        return 0;
    }
    cYimage_jpg decoder;
    BitmapInfoHeader header{};
    if (!decoder.DecodeDib(file, &header, nullptr) || !withPixels) return 0;
    const uint64_t need = header.biSizeImage != 0 ? header.biSizeImage : paddedSize(header);
    if (need == 0 || need > kMaxCallerBlock) return 0;
    std::vector<uint8_t> bits(static_cast<size_t>(need));
    RefPtr<cYfile> again(new fuzz::MemoryFile(data + 1, size - 1));
    decoder.DecodeDib(again, &header, bits.data());
    return 0;
}
