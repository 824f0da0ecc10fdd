// Bitmap resampling and row converters. Rows follow each other at their
// stride; a stride of 0 means rows padded to 4 bytes at the format's pixel
// size. Converters return height * destination stride.
#pragma once

#include "imaging/image.h"

#include <cstdint>

// Rows padded to 4 bytes for a pixel size in bits.
uint32_t PaddedStride(uint32_t bitCount, uint32_t width);

// Scales the rectangle (whole source when null) of src onto the whole of dst.
// Both bitmaps must have the same byte-aligned bit count, and the rectangle
// must lie inside the source. A header with biSizeImage 0 gets its padded
// size. Returns the destination biSizeImage, 0 on failure.
uint32_t Resample(BitmapInfoHeader* srcHeader, const uint8_t* src, const ImageRect* rect,
                  BitmapInfoHeader* dstHeader, uint8_t* dst, uint32_t method);

// Palette indices beyond paletteCount expand to black; a null palette means
// gray. dst null expands in place (the rows then grow from the same start).
uint32_t Expand8To24(uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                     uint8_t* dst, uint32_t dstStride, const PaletteEntry* palette,
                     uint32_t paletteCount);
uint32_t Expand8To32(uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                     uint8_t* dst, uint32_t dstStride, const PaletteEntry* palette,
                     uint32_t paletteCount);
uint32_t Expand24To32(uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                      uint8_t* dst, uint32_t dstStride);
uint32_t Pack32To24(uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                    uint8_t* dst, uint32_t dstStride);
// gray = (0.587 byte 1 + 0.299 byte 0 + 0.114 byte 2) * max / 255, as a byte
// (outputBits 8) or a 16-bit sample.
uint32_t ColorRowsToGray(const uint8_t* src, uint32_t srcStride, uint32_t width, uint32_t height,
                         bool fourBytes, uint8_t* dst, uint32_t dstStride, uint32_t max,
                         uint32_t outputBits);
