#include "anonymize/blank_frames.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace anon {
namespace {

void le32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// RLE: one segment per byte of a sample, each n zero bytes as runs of
// replicates; the rest of the length is filled with the no-op code -128.
bool blankRle(const ImageShape& shape, uint32_t length, std::string& out, std::string& why) {
    const uint32_t segments = shape.samples * (shape.bitsAllocated / 8);
    const uint64_t n = uint64_t{shape.rows} * shape.columns;
    if (segments == 0 || segments > 15 || n == 0) {
        why = "an RLE frame of " + std::to_string(segments) + " segments";
        return false;
    }
    // Two bytes for each run of up to 128, known before anything is built.
    const uint64_t runs = (n + 127) / 128;
    if (64 + uint64_t{segments} * (2 * runs + 1) > length) {
        why = "a blank RLE frame needs " + std::to_string(64 + segments * 2 * runs) + " bytes, the frame has " +
              std::to_string(length);
        return false;
    }
    std::string segment;
    for (uint64_t left = n; left > 0;) {
        const uint32_t run = left >= 128 ? 128 : static_cast<uint32_t>(left);
        if (run == 1) segment += std::string("\x00\x00", 2);
        else segment += std::string(1, static_cast<char>(257 - run)) + std::string(1, '\0');
        left -= run;
    }
    if (segment.size() % 2) segment.push_back(static_cast<char>(0x80));
    const uint64_t needed = 64 + uint64_t{segments} * segment.size();
    if (needed > length) {
        why = "a blank RLE frame needs " + std::to_string(needed) + " bytes, the frame has " + std::to_string(length);
        return false;
    }
    out.assign(64, '\0');
    le32(out, 0, segments);
    for (uint32_t i = 0; i < segments; ++i) {
        le32(out, 4 + 4 * i, static_cast<uint32_t>(out.size()));
        out += segment;
    }
    out.append(length - out.size(), static_cast<char>(0x80));
    return true;
}

struct Sink {
    jpeg_destination_mgr manager;
    std::vector<JOCTET> bytes;
};

void initDestination(j_compress_ptr cinfo) {
    Sink* sink = reinterpret_cast<Sink*>(cinfo->dest);
    sink->bytes.resize(4096);
    sink->manager.next_output_byte = sink->bytes.data();
    sink->manager.free_in_buffer = sink->bytes.size();
}

boolean emptyBuffer(j_compress_ptr cinfo) {
    Sink* sink = reinterpret_cast<Sink*>(cinfo->dest);
    const size_t used = sink->bytes.size();
    sink->bytes.resize(used * 2);
    sink->manager.next_output_byte = sink->bytes.data() + used;
    sink->manager.free_in_buffer = sink->bytes.size() - used;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    Sink* sink = reinterpret_cast<Sink*>(cinfo->dest);
    sink->bytes.resize(sink->bytes.size() - sink->manager.free_in_buffer);
}

// A baseline JPEG of the image, all black, at a quality.
std::string blankJpeg(const ImageShape& shape, int quality) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    Sink sink;
    sink.manager.init_destination = initDestination;
    sink.manager.empty_output_buffer = emptyBuffer;
    sink.manager.term_destination = termDestination;
    cinfo.dest = &sink.manager;
    cinfo.image_width = shape.columns;
    cinfo.image_height = shape.rows;
    cinfo.input_components = static_cast<int>(shape.samples);
    cinfo.in_color_space = shape.samples == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // As short as it gets: Huffman tables made for the blank image, no JFIF marker.
    cinfo.optimize_coding = TRUE;
    cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(shape.columns * shape.samples, 0);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.next_scanline < cinfo.image_height) jpeg_write_scanlines(&cinfo, rows, 1);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::string(sink.bytes.begin(), sink.bytes.end());
}

// Baseline JPEG: the blank image, then comment segments after its SOI to make
// up the length (a single pad byte after the EOI where one is missing).
bool blankBaseline(const ImageShape& shape, uint32_t length, std::string& out, std::string& why) {
    if (shape.bitsAllocated != 8 || (shape.samples != 1 && shape.samples != 3) || shape.rows == 0 ||
        shape.columns == 0 || shape.rows > 65500 || shape.columns > 65500) {
        why = "a baseline JPEG frame of " + std::to_string(shape.bitsAllocated) + "-bit samples";
        return false;
    }
    // Every 8 x 8 block takes some bits even when blank: an image far larger
    // than the frame cannot fit, and is not encoded to find out.
    if (uint64_t{shape.rows} * shape.columns * shape.samples > uint64_t{length} * 256) {
        why = "no blank baseline JPEG frame fits in " + std::to_string(length) + " bytes";
        return false;
    }
    for (int quality = 50; quality <= 95; quality += 5) {
        const std::string jpeg = blankJpeg(shape, quality);
        if (jpeg.size() > length) break;
        uint32_t padding = length - static_cast<uint32_t>(jpeg.size());
        if (padding == 2 || padding == 3) continue;
        std::string comments;
        while (padding >= 4) {
            uint32_t segment = padding > 65537 ? 65537 : padding;
            if (padding - segment != 0 && padding - segment < 4) segment -= 4;
            const uint32_t field = segment - 2;
            comments += std::string("\xFF\xFE", 2) + static_cast<char>(field >> 8) + static_cast<char>(field & 0xFF) +
                        std::string(field - 2, '\0');
            padding -= segment;
        }
        out = jpeg.substr(0, 2) + comments + jpeg.substr(2) + std::string(padding, '\0');
        return true;
    }
    why = "no blank baseline JPEG frame fits in " + std::to_string(length) + " bytes";
    return false;
}

}  // namespace

bool blankFrame(DcmTransferSyntax ts, const ImageShape& shape, uint32_t length, std::string& out, std::string& why) {
    if (ts == TS_RLE_LOSSLESS) return blankRle(shape, length, out, why);
    if (ts == TS_JPEG_BASELINE || (ts == TS_JPEG_EXTENDED && shape.bitsAllocated == 8))
        return blankBaseline(shape, length, out, why);
    why = "no blank frame of the same length can be made in " + std::string(toUID(ts));
    return false;
}

}  // namespace anon
