#include "report/thumbnail.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimage/dipipng.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>

#include <cstdio>
#include <cstdlib>
#include <csetjmp>
#include <memory>
#include <type_traits>
#include <vector>

#include <jpeglib.h>

namespace report {
namespace {

// dcmtk's decoders, registered on first use and deregistered at exit, so
// that their codec list entries are given back.
struct Decoders {
    Decoders() {
        // dcmtk's own diagnostics stay quiet: a file that does not decode is reported by us, once.
        OFLog::configure(OFLogger::OFF_LOG_LEVEL);
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
    }
    ~Decoders() {
        DcmRLEDecoderRegistration::cleanup();
        DJLSDecoderRegistration::cleanup();
        DJDecoderRegistration::cleanup();
    }
};

void registerDecoders() { static Decoders decoders; }

void scaledSize(int width, int height, int& w, int& h) {
    const int longest = width > height ? width : height;
    if (longest <= kThumbnailSize) {
        w = width;
        h = height;
        return;
    }
    w = width * kThumbnailSize / longest;
    h = height * kThumbnailSize / longest;
    if (w < 1) w = 1;
    if (h < 1) h = 1;
}

// The error handler's state; what must survive its longjmp lives here, in memory.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    bool haveEncoder = false;
};

void onJpegError(j_common_ptr info) {
    JpegError* e = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, e->text);
    std::longjmp(e->jump, 1);
}

bool readFile(const std::string& path, std::string& bytes, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = "cannot be opened";
        return false;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return true;
}

// Decodes into rows (grey or RGB) scaled by libjpeg to about the thumbnail size,
// then encodes them again. Locals that must survive longjmp live outside its frame.
bool jpegScale(const std::string& input, Thumbnail& out, std::string& error, std::vector<unsigned char>& pixels) {
    jpeg_decompress_struct in;
    jpeg_compress_struct enc;
    static_assert(std::is_trivially_destructible<JpegError>::value, "longjmp skips no destructor");
    JpegError err;
    in.err = jpeg_std_error(&err.manager);
    err.manager.error_exit = onJpegError;
    enc.err = in.err;
    if (setjmp(err.jump)) {
        error = err.text;
        jpeg_destroy_decompress(&in);
        if (err.haveEncoder) jpeg_destroy_compress(&enc);
        std::free(err.encoded);
        return false;
    }
    jpeg_create_decompress(&in);
    jpeg_mem_src(&in, reinterpret_cast<unsigned char*>(const_cast<char*>(input.data())),
                 static_cast<unsigned long>(input.size()));
    jpeg_read_header(&in, TRUE);
    out.fullWidth = static_cast<int>(in.image_width);
    out.fullHeight = static_cast<int>(in.image_height);
    if (static_cast<uint64_t>(in.image_width) * in.image_height > kPixelBudget) {
        error = std::to_string(in.image_width) + " × " + std::to_string(in.image_height) + " pixels: more than the " +
                std::to_string(kPixelBudget) + " pixels of the budget";
        out.outOfBounds = true;
        jpeg_destroy_decompress(&in);
        return false;
    }
    in.scale_num = 1;
    in.scale_denom = 1;
    while (in.scale_denom < 8 && (out.fullWidth / static_cast<int>(in.scale_denom * 2) >= kThumbnailSize ||
                                  out.fullHeight / static_cast<int>(in.scale_denom * 2) >= kThumbnailSize))
        in.scale_denom *= 2;
    jpeg_start_decompress(&in);
    const size_t stride = static_cast<size_t>(in.output_width) * static_cast<size_t>(in.output_components);
    pixels.assign(stride * in.output_height, 0);
    while (in.output_scanline < in.output_height) {
        JSAMPROW row = pixels.data() + stride * in.output_scanline;
        jpeg_read_scanlines(&in, &row, 1);
    }
    jpeg_finish_decompress(&in);

    jpeg_create_compress(&enc);
    err.haveEncoder = true;
    jpeg_mem_dest(&enc, &err.encoded, &err.encodedSize);
    enc.image_width = in.output_width;
    enc.image_height = in.output_height;
    enc.input_components = in.output_components;
    enc.in_color_space = in.output_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&enc);
    jpeg_set_quality(&enc, 85, TRUE);
    jpeg_start_compress(&enc, TRUE);
    while (enc.next_scanline < enc.image_height) {
        JSAMPROW row = pixels.data() + stride * enc.next_scanline;
        jpeg_write_scanlines(&enc, &row, 1);
    }
    jpeg_finish_compress(&enc);
    out.mime = "image/jpeg";
    out.bytes.assign(reinterpret_cast<char*>(err.encoded), err.encodedSize);
    out.width = static_cast<int>(in.output_width);
    out.height = static_cast<int>(in.output_height);
    jpeg_destroy_compress(&enc);
    jpeg_destroy_decompress(&in);
    std::free(err.encoded);
    return true;
}

// What the image declares against what it holds: its first frame is
// rendered only within the pixel budget, and native pixel data only when
// they hold every frame the rows, columns, samples and bits promise.
bool withinBounds(DcmDataset& data, Thumbnail& out, std::string& error) {
    DcmElement* pixels = nullptr;
    if (data.findAndGetElement(DCM_PixelData, pixels).bad() || pixels == nullptr) {
        out.notImage = true;
        error = "no pixel data: not an image";
        return false;
    }
    Uint16 rows = 0, columns = 0, samples = 1, bits = 0;
    data.findAndGetUint16(DCM_Rows, rows);
    data.findAndGetUint16(DCM_Columns, columns);
    data.findAndGetUint16(DCM_SamplesPerPixel, samples);
    data.findAndGetUint16(DCM_BitsAllocated, bits);
    Sint32 frames = 1;
    if (data.findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1) frames = 1;
    out.fullWidth = columns;
    out.fullHeight = rows;
    const uint64_t perFrame = static_cast<uint64_t>(rows) * columns;
    out.outOfBounds = true;
    if (perFrame == 0) {
        error = "its rows or columns are 0";
        return false;
    }
    if (perFrame * (samples == 0 ? 1 : samples) > kPixelBudget) {
        char text[128];
        std::snprintf(text, sizeof text, "%u × %u pixels: more than the %llu pixels of the budget", columns, rows,
                      static_cast<unsigned long long>(kPixelBudget));
        error = text;
        return false;
    }
    const bool encapsulated = pixels->getLengthField() == DCM_UndefinedLength ||
                              DcmXfer(data.getOriginalXfer()).isEncapsulated();
    if (!encapsulated) {
        const uint64_t promised = (perFrame * samples * bits * static_cast<uint64_t>(frames) + 7) / 8;
        if (pixels->getLength() < promised) {
            char text[160];
            std::snprintf(text, sizeof text, "its pixel data hold %lu bytes of the %llu that %u × %u × %d frames of %u bits promise",
                          static_cast<unsigned long>(pixels->getLength()), static_cast<unsigned long long>(promised),
                          columns, rows, static_cast<int>(frames), static_cast<unsigned>(bits) * samples);
            error = text;
            return false;
        }
    }
    out.outOfBounds = false;
    return true;
}

}  // namespace

bool dicomThumbnail(const std::string& path, Thumbnail& out, std::string& error) {
    registerDecoders();
    DcmFileFormat file;
    // Values beyond 64 KiB stay in the file until they are read, so that a
    // declared size is checked before any pixels are.
    if (file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 65536).bad()) {
        error = "not a DICOM file dcmtk can read";
        return false;
    }
    DcmDataset& data = *file.getDataset();
    if (!withinBounds(data, out, error)) return false;
    DicomImage image(&data, data.getOriginalXfer(), CIF_DecompressCompletePixelData, 0, 1);
    if (image.getStatus() != EIS_Normal) {
        error = DicomImage::getString(image.getStatus());
        return false;
    }
    out.fullWidth = static_cast<int>(image.getWidth());
    out.fullHeight = static_cast<int>(image.getHeight());
    if (image.isMonochrome()) {
        // The file's own window, else one spanning its values.
        if (image.getWindowCount() == 0 || !image.setWindow(0)) image.setMinMaxWindow();
    }
    int w = 0, h = 0;
    scaledSize(out.fullWidth, out.fullHeight, w, h);
    std::unique_ptr<DicomImage> scaled(image.createScaledImage(static_cast<unsigned long>(w),
                                                               static_cast<unsigned long>(h), 1, 0));
    if (!scaled || scaled->getStatus() != EIS_Normal) {
        error = "cannot be scaled";
        return false;
    }
    char* buffer = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&buffer, &size);
    if (memory == nullptr) {
        error = "no memory for the thumbnail";
        return false;
    }
    // No time or title chunks: the same file gives the same thumbnail bytes,
    // whenever the report is made.
    DiPNGPlugin png;
    png.setMetainfoType(E_pngNoMetainfo);
    const int written = scaled->writePluginFormat(&png, memory);
    std::fclose(memory);
    if (!written || size == 0) {
        std::free(buffer);
        error = "its pixels cannot be rendered";
        return false;
    }
    out.mime = "image/png";
    out.bytes.assign(buffer, size);
    std::free(buffer);
    out.width = w;
    out.height = h;
    return true;
}

bool jpegThumbnail(const std::string& path, Thumbnail& out, std::string& error) {
    std::string input;
    if (!readFile(path, input, error)) return false;
    std::vector<unsigned char> pixels;
    return jpegScale(input, out, error, pixels);
}

}  // namespace report
