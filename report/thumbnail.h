// Thumbnails of the files the plug-in saved: DICOM files rendered through
// dcmtk's image libraries (with its JPEG, JPEG-LS and RLE decoders) as PNG, the
// film-print JPEGs decoded and scaled down with libjpeg.
#pragma once

#include <cstdint>
#include <string>

namespace report {

constexpr int kThumbnailSize = 160;  // longest side, in pixels
// The most pixels (times samples) a saved image may declare to be rendered:
// what an 8192 × 8192 image holds.
constexpr uint64_t kPixelBudget = 8192ull * 8192ull;

struct Thumbnail {
    std::string mime;   // "image/png" or "image/jpeg"
    std::string bytes;
    int width = 0, height = 0;      // of the thumbnail
    int fullWidth = 0, fullHeight = 0;
    bool notImage = false;          // a saved object without pixels (a structured report), no fault
    bool outOfBounds = false;       // declares more than the budget or than its pixel data hold
};

// False with error set (why the file is not rendered); nothing is rendered
// beyond the pixel budget or from pixel data shorter than declared.
bool dicomThumbnail(const std::string& path, Thumbnail& out, std::string& error);
bool jpegThumbnail(const std::string& path, Thumbnail& out, std::string& error);

}  // namespace report
