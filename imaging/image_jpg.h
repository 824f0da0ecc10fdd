// JFIF reading and writing of images through libjpeg, over a cYfile.
#pragma once

#include "imaging/image.h"
#include "support/file_io.h"

#include <cstdint>
#include <map>
#include <string>

// Splits "key=value key2=\"quoted value\"" into the map (keys lower-cased)
// and returns the number of entries in it.
uint32_t ParseOptions(const char* text, char separator, std::map<std::string, std::string>& map);

class cYimage_jpg : public cYimage {
public:
    static constexpr uint32_t kFormatCode = 3;
    static constexpr int32_t kDefaultQuality = 60;

    cYimage_jpg();

    bool Decode(const RefPtr<cYfile>& file, int32_t withPixels) override;
    // Options: rate=<quality 1..100> and progressive=true.
    bool Encode(const RefPtr<cYfile>& file, cYimage* image, const char* options) override;
    bool Save(const RefPtr<cYfile>& file, const char* options) override;

    // Writes a bottom-up 8, 24 or 32-bit bitmap (24 and 32-bit pixels in
    // blue-green-red order). The bitmap is left as it was.
    bool EncodeDib(const RefPtr<cYfile>& file, BitmapInfoHeader* header, const uint8_t* bits,
                   int32_t quality, bool progressive);
    // Fills the header from the file; with bits, also reads the rows (they
    // must hold header->biSizeImage bytes, or the padded size when it is 0).
    bool DecodeDib(const RefPtr<cYfile>& file, BitmapInfoHeader* header, uint8_t* bits);
};
