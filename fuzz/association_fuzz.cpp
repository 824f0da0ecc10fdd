// The association PDU decoders, through a stream record's PDU loop, with
// every category and automatic log files on. Input: one option byte (bit 0
// the shortened account; bit 1 an A-ASSOCIATE-RQ was already seen, so the
// stream is recorded from the start), then the PDU bytes as they arrive.
#include "fuzz/fuzz_support.h"

#include "conversation/pdu_handlers.h"
#include "conversation/stream.h"
#include "support/endpoint.h"
#include "account/options.h"
#include "support/run_names.h"
#include "account/log_entry.h"

#include <cstdio>

namespace {

const EndpointKey kRequester = makeEndpointKey(0x0100000A, 40000);  // 10.0.0.1:40000
const EndpointKey kAcceptor = makeEndpointKey(0x0200000A, 104);     // 10.0.0.2:104

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startOnce();
    if (size < 1 || size > 0x7FFFFFFF) return 0;
    // Names handed out by an earlier input would make every later one search longer.
    forgetNamesInRun();
    g_simpleRecord = (data[0] & 1) != 0 ? 1 : 0;
    g_recordMask = kRecordAll;
    g_saveImages = 1;
    g_autoSaveLog = 1;

    // No category chosen: nothing the request proposes records it.
    dcmStream stream((data[0] & 2) != 0 ? static_cast<uint32_t>(kRecordAll) : 0u);
    if (stream.m_buffer.append(data + 1, static_cast<uint32_t>(size - 1)))
        stream.runPdus({kRequester, kAcceptor}, 1);
    fuzz::tidyScratch();
    return 0;
}
