// Data-set decoding under each transfer syntax, then encoding the result back,
// dumping it and telling the compression of its encapsulated pixel data. Input: byte 0 picks the transfer syntax (mod the number of
// ids), the rest is the data set.
#include "fuzz/fuzz_support.h"

#include "dicom/codec.h"
#include "dimse/dump.h"
#include "dimse/first_fragment.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x7FFFFFFF) return 0;
    const DcmTransferSyntax ts = data[0] % TS_COUNT;
    DcmDataSet dataSet;
    decodeBytes(data + 1, static_cast<uint32_t>(size - 1), ts, dataSet);

    // Whatever was decoded, even from a broken input, is written and dumped.
    std::ostringstream out(std::ios::binary);
    DcmEncoder encoder(out, ts);
    encodeDataSet(encoder, dataSet);
    DumpContext context;
    DumpDataSet(context, dataSet);
    if (const DcmElement* pixels = dataSet.get(TAG_PIXEL_DATA)) syntaxOfEncapsulatedPixelData(*pixels);

    return 0;
}
