// JFIF writing of images through libjpeg, into an output stream.
#pragma once

#include "imaging/image.h"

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

    // Options: rate=<quality 1..100> and progressive=true. A write the
    // stream refuses, in part or whole, or fails to flush fails the save.
    bool Encode(std::streambuf& out, cYimage* image, const char* options) override;
    bool Save(std::streambuf& out, const char* options) override;

    // Writes a bottom-up 8, 24 or 32-bit bitmap (24 and 32-bit pixels in
    // blue-green-red order). The bitmap is left as it was.
    bool EncodeDib(std::streambuf& out, BitmapInfoHeader* header, const uint8_t* bits, int32_t quality,
                   bool progressive);
};
