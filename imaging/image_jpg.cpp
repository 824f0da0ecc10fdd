#include "imaging/image_jpg.h"

#include "imaging/convert.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

// The coder is written against the libjpeg 6b interface.
static_assert(JPEG_LIB_VERSION == 62, "libjpeg with library version 62 (the 6b API) is required");

namespace {

const char kSaveInvalid[] = "cYimage_jpg::Save invalid image data";
constexpr size_t kBridgeBufferSize = 4096;

// The bridge between libjpeg's destination manager and the output stream.
struct JpegFileBridge {
    jpeg_destination_mgr destination;
    std::streambuf* out;
    JOCTET* buffer;
};

// Replaces the standard error exit, which ends the process: a fatal error
// jumps back to the frame that started the (de)compression.
struct JpegErrorTrap {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

JpegErrorTrap* TrapOf(j_common_ptr cinfo) { return reinterpret_cast<JpegErrorTrap*>(cinfo->err); }

void TrapErrorExit(j_common_ptr cinfo) {
    JpegErrorTrap* trap = TrapOf(cinfo);
    (*cinfo->err->format_message)(cinfo, trap->message);
    longjmp(trap->jump, 1);
}

// Warnings are kept for diagnostics rather than printed.
void TrapOutputMessage(j_common_ptr cinfo) { (*cinfo->err->format_message)(cinfo, TrapOf(cinfo)->message); }

void InstallTrap(JpegErrorTrap* trap, jpeg_error_mgr** err) {
    std::memset(trap->message, 0, sizeof trap->message);
    *err = jpeg_std_error(&trap->manager);
    trap->manager.error_exit = TrapErrorExit;
    trap->manager.output_message = TrapOutputMessage;
}

JpegFileBridge* BridgeOf(j_compress_ptr cinfo) { return static_cast<JpegFileBridge*>(cinfo->client_data); }

// All of the bytes or a failure: a short write is one too.
bool WriteAll(std::streambuf* out, const JOCTET* bytes, size_t count) {
    return out->sputn(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count)) ==
           static_cast<std::streamsize>(count);
}

void InitDestination(j_compress_ptr cinfo) {
    JpegFileBridge* bridge = BridgeOf(cinfo);
    bridge->destination.next_output_byte = bridge->buffer;
    bridge->destination.free_in_buffer = kBridgeBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    JpegFileBridge* bridge = BridgeOf(cinfo);
    if (!WriteAll(bridge->out, bridge->buffer, kBridgeBufferSize)) ERREXIT(cinfo, JERR_FILE_WRITE);
    bridge->destination.next_output_byte = bridge->buffer;
    bridge->destination.free_in_buffer = kBridgeBufferSize;
    return TRUE;
}

// A partial write of the last bytes is a failure too, not only a write of none.
void TermDestination(j_compress_ptr cinfo) {
    JpegFileBridge* bridge = BridgeOf(cinfo);
    const size_t pending = kBridgeBufferSize - bridge->destination.free_in_buffer;
    if (pending != 0 && !WriteAll(bridge->out, bridge->buffer, pending)) ERREXIT(cinfo, JERR_FILE_WRITE);
    if (bridge->out->pubsync() != 0) ERREXIT(cinfo, JERR_FILE_WRITE);
}

bool MakeBridge(JpegFileBridge* bridge, std::streambuf& out) {
    std::memset(bridge, 0, sizeof *bridge);
    bridge->out = &out;
    bridge->buffer = new (std::nothrow) JOCTET[kBridgeBufferSize];
    if (bridge->buffer == nullptr) return false;
    bridge->destination.init_destination = InitDestination;
    bridge->destination.empty_output_buffer = EmptyOutputBuffer;
    bridge->destination.term_destination = TermDestination;
    return true;
}

struct CompressJob {
    const uint8_t* bits;
    uint32_t stride;
    uint32_t width;
    uint32_t height;
    uint32_t pixelBytes;
    int quality;
    bool progressive;
    // Row buffer for colour bitmaps, which libjpeg takes as red-green-blue
    // triples; gray rows are handed over as they are.
    uint8_t* rgbRow;
};

// The frames from setjmp to the error exit hold only trivially destructible
// state, so the jump back skips no destructor.
bool RunCompress(jpeg_compress_struct* cinfo, JpegErrorTrap* trap, JpegFileBridge* bridge,
                 const CompressJob* job) {
    if (setjmp(trap->jump) != 0) {
        jpeg_destroy_compress(cinfo);
        return false;
    }
    jpeg_CreateCompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    cinfo->client_data = bridge;
    cinfo->dest = &bridge->destination;
    cinfo->image_width = job->width;
    cinfo->image_height = job->height;
    if (job->pixelBytes == 1) {
        cinfo->input_components = 1;
        cinfo->in_color_space = JCS_GRAYSCALE;
    } else {
        cinfo->input_components = 3;
        cinfo->in_color_space = JCS_RGB;
    }
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, job->quality, TRUE);
    cinfo->optimize_coding = TRUE;
    cinfo->dct_method = JDCT_IFAST;
    if (job->progressive) jpeg_simple_progression(cinfo);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        // Bottom-up bitmap: the last stored row is the JPEG's top row.
        const uint8_t* stored = job->bits + size_t(job->height - 1 - cinfo->next_scanline) * job->stride;
        JSAMPROW row;
        if (job->rgbRow != nullptr) {
            for (uint32_t x = 0; x < job->width; ++x) {
                const uint8_t* px = stored + size_t(x) * job->pixelBytes;
                job->rgbRow[3 * x] = px[2];
                job->rgbRow[3 * x + 1] = px[1];
                job->rgbRow[3 * x + 2] = px[0];
            }
            row = job->rgbRow;
        } else {
            row = const_cast<JSAMPROW>(stored);
        }
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

int32_t QualityFrom(const std::map<std::string, std::string>& options) {
    const auto found = options.find("rate");
    if (found == options.end()) return cYimage_jpg::kDefaultQuality;
    int32_t value = 0;
    size_t digits = 0;
    for (char c : found->second) {
        if (c < '0' || c > '9') break;
        if (value <= 1000) value = value * 10 + (c - '0');
        ++digits;
    }
    if (digits == 0 || value <= 0 || value >= 101) return cYimage_jpg::kDefaultQuality;
    return value;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

uint32_t ParseOptions(const char* text, char separator, std::map<std::string, std::string>& map) {
    if (text == nullptr || *text == '\0') return static_cast<uint32_t>(map.size());
    const std::string s(text);
    size_t position = 0;
    size_t equals = s.find('=');
    while (equals != std::string::npos) {
        size_t keyStart = position;
        while (keyStart < equals && s[keyStart] == ' ') ++keyStart;
        std::string key = s.substr(keyStart, equals - keyStart);
        for (char& c : key) c = LowerAscii(c);
        size_t valueStart = equals + 1;
        size_t end;
        if (valueStart < s.size() && s[valueStart] == '"') {
            ++valueStart;
            end = s.find('"', valueStart);
        } else {
            end = s.find(separator, valueStart);
        }
        if (end == std::string::npos) {
            map[key] = s.substr(valueStart);
            break;
        }
        map[key] = s.substr(valueStart, end - valueStart);
        position = end + 1;
        equals = s.find('=', position);
    }
    return static_cast<uint32_t>(map.size());
}

cYimage_jpg::cYimage_jpg() : cYimage(kFormatCode) {}

bool cYimage_jpg::Save(std::streambuf& out, const char* options) { return Encode(out, this, options); }

bool cYimage_jpg::Encode(std::streambuf& out, cYimage* image, const char* options) {
    if (image == nullptr) {
        SetError(kSaveInvalid);
        return false;
    }
    std::map<std::string, std::string> parsed;
    ParseOptions(options, ' ', parsed);
    const int32_t quality = QualityFrom(parsed);
    const auto progressive = parsed.find("progressive");
    const bool isProgressive = progressive != parsed.end() && progressive->second == "true";

    const uint8_t* bits = image->GetBits(0, kCurrentFrame);
    BitmapInfoHeader header = {};
    header.biSize = sizeof(BitmapInfoHeader);
    header.biWidth = image->Width();
    header.biHeight = image->Height();
    header.biPlanes = 1;
    header.biBitCount = image->DeclaredBitCount();
    header.biSizeImage = uint32_t(image->Height()) * image->RowWidth();

    // Samples wider than a byte (declared 0 stores 16-bit samples too) and odd
    // bit counts go through the tone curve or a plain copy into an 8-bit bitmap.
    uint8_t* rendered = nullptr;
    const uint16_t declared = image->DeclaredBitCount();
    if (declared == 16 || declared % 8 != 0 || image->BitCount() == 16) {
        image->GetDibHeader(&header, nullptr);
        rendered = new (std::nothrow) uint8_t[header.biSizeImage];
        bits = rendered != nullptr && image->GetDibData(&header, rendered) != 0 ? rendered : nullptr;
    }
    if (bits == nullptr) {
        SetError(kSaveInvalid);
        delete[] rendered;
        return false;
    }
    const bool result = EncodeDib(out, &header, bits, quality, isProgressive);
    delete[] rendered;
    return result;
}

bool cYimage_jpg::EncodeDib(std::streambuf& out, BitmapInfoHeader* header, const uint8_t* bits, int32_t quality,
                            bool progressive) {
    if (header == nullptr) return false;
    // The bitmaps this coder takes: one gray byte, or blue-green-red (+1) bytes.
    const uint16_t bitCount = header->biBitCount;
    if (bitCount != 8 && bitCount != 24 && bitCount != 32) return false;
    if (header->biWidth <= 0 || header->biHeight <= 0) return false;
    const uint32_t width = uint32_t(header->biWidth), height = uint32_t(header->biHeight);
    if (header->biSizeImage == 0) header->biSizeImage = PaddedStride(bitCount, width) * height;
    if (bits == nullptr || header->biSizeImage == 0) return false;
    const uint32_t stride = header->biSizeImage / height;
    const uint32_t pixelBytes = bitCount / 8u;
    if (uint64_t(stride) < uint64_t(width) * pixelBytes) return false;

    JpegErrorTrap trap;
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    InstallTrap(&trap, &cinfo.err);
    JpegFileBridge bridge;
    if (!MakeBridge(&bridge, out)) return false;
    uint8_t* rgbRow = nullptr;
    if (pixelBytes != 1) {
        rgbRow = new (std::nothrow) uint8_t[size_t(width) * 3];
        if (rgbRow == nullptr) {
            delete[] bridge.buffer;
            return false;
        }
    }
    const CompressJob job{bits, stride, width, height, pixelBytes, quality, progressive, rgbRow};
    const bool done = RunCompress(&cinfo, &trap, &bridge, &job);
    delete[] rgbRow;
    delete[] bridge.buffer;
    if (!done) {
        char text[sizeof m_errorText];
        std::snprintf(text, sizeof text, "cYimage_jpg::Encode %s", trap.message);
        SetError(text);
    }
    return done;
}
