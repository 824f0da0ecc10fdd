// Thumbnails of the files the plug-in saved: DICOM files rendered through
// dcmtk's image libraries (with its JPEG, JPEG-LS and RLE decoders) as PNG, the
// film-print JPEGs decoded and scaled down with libjpeg.
#pragma once

#include <string>

namespace report {

constexpr int kThumbnailSize = 160;  // longest side, in pixels

struct Thumbnail {
    std::string mime;   // "image/png" or "image/jpeg"
    std::string bytes;
    int width = 0, height = 0;      // of the thumbnail
    int fullWidth = 0, fullHeight = 0;
};

// False with error set (why the file does not decode).
bool dicomThumbnail(const std::string& path, Thumbnail& out, std::string& error);
bool jpegThumbnail(const std::string& path, Thumbnail& out, std::string& error);

}  // namespace report
