#include "imaging/film_capture.h"

#include "dicom/tag.h"
#include "imaging/image_jpg.h"
#include "support/output_file.h"
#include "account/log_entry.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <memory>

namespace {
constexpr DcmTag kImageBoxPosition = 0x20200010;
constexpr DcmTag kGrayscaleImageSequence = 0x20200110;
constexpr DcmTag kColumns = 0x00280011;
constexpr DcmTag kRows = 0x00280010;
constexpr DcmTag kBitsAllocated = 0x00280100;
constexpr DcmTag kBitsStored = 0x00280101;
// print_NN: a position already captured in this run gets print_NN_2.jpg,
// print_NN_3.jpg ... so that no film's image is lost.
std::string filmImageStem(uint16_t position) {
    char stem[16];
    std::snprintf(stem, sizeof stem, "print_%02d", position);
    return stem;
}

}  // namespace

void CaptureFilmImage(const DcmDataSet& dataSet) {
    // Colour image boxes (2020,0111) produce no file.
    const DcmSequence* items = dataSet.getSequence(kGrayscaleImageSequence);
    if (items == nullptr || items->empty() || !(*items)[0]) return;
    const DcmDataSet& item = *(*items)[0];
    RefPtr<DcmElement> pixels;
    if (!item.find(TAG_PIXEL_DATA, pixels) || !pixels || pixels->length() == DCM_UNDEFINED_LENGTH ||
        pixels->data() == nullptr)
        return;
    uint16_t position = 0, columns = 0, rows = 0, bitsAllocated = 0, bitsStored = 0;
    dataSet.getUS(kImageBoxPosition, 0, position);
    item.getUS(kColumns, 0, columns);
    item.getUS(kRows, 0, rows);
    item.getUS(kBitsAllocated, 0, bitsAllocated);
    const bool haveBitsStored = item.getUS(kBitsStored, 0, bitsStored);
    const uint32_t stride = rows != 0 ? pixels->length() / rows : 0;
    const uint32_t size = static_cast<uint32_t>(rows) * stride;

    BitmapInfoHeader header;
    std::memset(&header, 0, sizeof header);
    header.biWidth = columns;
    header.biHeight = rows;
    header.biBitCount = bitsAllocated;
    header.biSizeImage = size;
    cYimage image;
    // Refuses rows too short for Columns pixels, so nothing reads past the value.
    if (!image.Create(&header, 0, 0)) return;

    // The image is written as it was sent, first stored row at the top. The
    // bitmap's rows run bottom-up, so they are turned over, on a copy: the
    // record written next shows the pixel values as they crossed the wire.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size != 0 ? size : 1]);
    if (!copy) return;
    std::memcpy(copy.get(), pixels->data(), size);
    image.Attach(copy.get(), size, 1, nullptr);
    image.Flip(false, true);

    // Bits Stored sets the grey range: value * 255 / (2^BitsStored - 1), what
    // lies above clipped to white. Without it the range is Bits Allocated's.
    if (haveBitsStored && bitsStored >= 1 && bitsStored <= bitsAllocated && bitsStored <= 16 &&
        (bitsAllocated == 8 || bitsAllocated == 16)) {
        LUT& curve = image.ToneCurve();
        if (curve.BuildTable(0, static_cast<int32_t>((1u << bitsStored) - 1)) == nullptr) return;
        // Wider samples meet the curve while they are rendered; bytes are written as they stand.
        if (bitsAllocated == 8 && bitsStored < 8 &&
            curve.Convert(copy.get(), stride, copy.get(), stride, columns, rows, false) == 0)
            return;
    }

    const std::string stem = filmImageStem(position);
    cYimage_jpg jpg;
    jpg.CopyFrom(&image);
    StagedFile file;
    if (!file.open()) {
        reportFileFailure(stem + ".jpg", file.reason());
        return;
    }
    bool saved;
    {
        StagedFileBuf out(file);
        saved = jpg.Save(out, "");
    }
    if (!saved) {
        // Nothing half-encoded is left behind.
        reportFileFailure(stem + ".jpg", file.reason().empty() ? "the image cannot be encoded as JPEG" : file.reason());
        return;
    }
    std::string name;
    if (file.place(stem, ".jpg", false, name) == StagedFile::Placed::Failed)
        reportFileFailure(stem + ".jpg", file.reason());
}
