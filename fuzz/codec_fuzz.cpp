// Data-set decoding under each transfer syntax, then encoding the result back,
// dumping it and telling the compression of its encapsulated pixel data. The
// same bytes then come as fragments (their sizes drawn from the input) to a
// P-DATA reader that lets long values pass by, and must decode to the same
// status and dump. Input: byte 0 picks the transfer syntax (mod the number of
// ids), the rest is the data set.
#include "fuzz/fuzz_support.h"

#include "dicom/codec.h"
#include "dimse/dump.h"
#include "dimse/first_fragment.h"
#include "dimse/pdata_tf.h"
#include "support/byte_buffer.h"

#include <cstdlib>
#include <sstream>

namespace {

std::string dumped(const DcmDataSet& dataSet) {
    DumpContext context;
    DumpDataSet(context, dataSet);
    return context.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x7FFFFFFF) return 0;
    const DcmTransferSyntax ts = data[0] % TS_COUNT;
    DcmDataSet dataSet;
    LinkedBuffer input;
    if (size > 1 && !input.Append(data + 1, static_cast<uint32_t>(size - 1))) return 0;
    DcmDecoder inputDecoder(&input, ts);
    const uint32_t consumed = decodeDataSet(inputDecoder, dataSet);
    const int32_t status = inputDecoder.status;

    // Whatever was decoded, even from a broken input, is written and dumped.
    std::ostringstream out(std::ios::binary);
    DcmEncoder encoder(out, ts);
    encodeDataSet(encoder, dataSet);
    const std::string whole = dumped(dataSet);
    if (const DcmElement* pixels = dataSet.get(TAG_PIXEL_DATA)) syntaxOfEncapsulatedPixelData(*pixels);

    PDataTF reader;
    uint32_t draw = static_cast<uint32_t>(size) * 2654435761u ^ data[0];
    for (size_t at = 1; at < size;) {
        draw = draw * 1103515245u + 12345u;
        const size_t piece = 1 + (draw >> 8) % (size < 4096 ? size : 4096);
        const uint32_t n = static_cast<uint32_t>(piece < size - at ? piece : size - at);
        reader.startFragment(n, PDataTF::Keeping::AllButBulkValues, ts);
        reader.addFragment(data + at, n);
        at += n;
    }
    DcmDecoder decoder(&reader.m_accumulator, ts);
    reader.describePassedValues(decoder);
    DcmDataSet kept;
    const uint32_t keptConsumed = decodeDataSet(decoder, kept);
    if (decoder.status != status || (status == DECODE_OK && keptConsumed != consumed) || dumped(kept) != whole)
        std::abort();
    return 0;
}
