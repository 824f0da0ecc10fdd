// Micro-benchmarks of the plug-in's hot paths: the PDU loop over P-DATA-TF
// PDUs, PDV accumulation, data-set decoding, the element dump, saving a
// C-STORE data set and many of them, and the cost of one packet as
// connections grow.
#include "dicom/codec.h"
#include "dicom/element.h"
#include "support/byte_buffer.h"
#include "support/wire.h"
#include "support/run_names.h"
#include "support/workspace.h"
#include "dimse/cstore_capture.h"
#include "dimse/dump.h"
#include "dimse/pdata_tf.h"
#include "face/exports.h"
#include "account/logger.h"
#include "account/options.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

const uint32_t kImageSide = 512;
const char kCtImageStorage[] = "1.2.840.10008.5.1.4.1.1.2";
const char kSopInstance[] = "2.25.27182818284590452353602874713526.3.1";

// The window and the debug log stay shut: the benchmarks measure the
// plug-in's own work, not a terminal's.
void quietLogger() {
    theLogger().setOutput(cLogger::Off, nullptr);
    theLogger().setThreshold(2);
}

// A number's element as the decoder holds it: its bytes little endian.
void addNumber(DcmDataSet& ds, DcmTag tag, DcmVR vr, uint64_t bits, uint32_t width) {
    std::string bytes;
    for (uint32_t i = 0; i < width; ++i) bytes.push_back(static_cast<char>(bits >> (8 * i)));
    ds.addString(tag, vr, bytes);
}
void addUS(DcmDataSet& ds, DcmTag tag, uint16_t v) { addNumber(ds, tag, VR_US, v, 2); }

void putBE32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A CT image as its data set: a few dozen header elements and 512 x 512
// 16-bit pixels.
void fillImage(DcmDataSet& ds) {
    ds.addString(0x00080016, VR_UI, kCtImageStorage);
    ds.addString(0x00080018, VR_UI, kSopInstance);
    ds.addString(0x00080020, VR_DA, "20240102");
    ds.addString(0x00080030, VR_TM, "101500");
    ds.addString(0x00080060, VR_CS, "CT");
    ds.addString(0x00080070, VR_LO, "TRAWLEX BENCH");
    ds.addString(0x00100010, VR_PN, "BENCH^PATIENT");
    ds.addString(0x00100020, VR_LO, "BENCH001");
    ds.addString(0x0020000D, VR_UI, "2.25.27182818284590452353602874713526.1");
    ds.addString(0x0020000E, VR_UI, "2.25.27182818284590452353602874713526.2");
    ds.addString(0x00200013, VR_IS, "1");
    addUS(ds, 0x00280002, 1);
    ds.addString(0x00280004, VR_CS, "MONOCHROME2");
    addUS(ds, 0x00280010, kImageSide);
    addUS(ds, 0x00280011, kImageSide);
    addUS(ds, 0x00280100, 16);
    addUS(ds, 0x00280101, 12);
    addUS(ds, 0x00280102, 11);
    addUS(ds, 0x00280103, 0);
    const uint32_t bytes = kImageSide * kImageSide * 2;
    uint8_t* pixels = new uint8_t[bytes];
    for (uint32_t i = 0; i < bytes; ++i) pixels[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    DcmElement* pixelData = new DcmElement(VR_OW);
    pixelData->setValue(VR_OW, bytes, pixels);
    ds.insert(TAG_PIXEL_DATA, RefPtr<DcmElement>(pixelData));
}

Bytes encode(const DcmDataSet& ds, DcmTransferSyntax ts) {
    std::ostringstream out(std::ios::binary);
    DcmEncoder encoder(out, ts);
    encodeDataSet(encoder, ds);
    const std::string s = out.str();
    return Bytes(s.begin(), s.end());
}

// The command set of a C-STORE-RQ, implicit VR little endian.
Bytes cstoreCommand() {
    DcmDataSet ds;
    ds.addString(0x00000002, VR_UI, kCtImageStorage);
    addUS(ds, 0x00000100, 0x0001);
    addUS(ds, 0x00000110, 1);
    addUS(ds, 0x00000700, 0);
    addUS(ds, 0x00000800, 0x0000);
    ds.addString(0x00001000, VR_UI, kSopInstance);
    return encode(ds, TS_IMPLICIT_LITTLE);
}

// One message as P-DATA-TF PDUs of at most maxPdu bytes of PDV items.
void appendMessage(Bytes& out, const Bytes& message, bool command, uint32_t maxPdu) {
    const uint32_t maxFragment = maxPdu - 6;
    size_t at = 0;
    do {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(maxFragment, message.size() - at));
        const bool last = at + n == message.size();
        out.push_back(4);
        out.push_back(0);
        putBE32(out, n + 6);
        putBE32(out, n + 2);
        out.push_back(1);
        out.push_back(static_cast<uint8_t>((command ? 1 : 0) | (last ? 2 : 0)));
        out.insert(out.end(), message.begin() + static_cast<std::ptrdiff_t>(at),
                   message.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < message.size());
}

// The host's packet record for 127.0.0.1:port -> 127.0.0.2:104 with ACK (and FIN).
Bytes hostRecord(uint16_t srcPort, uint32_t srcAddr, bool fin) {
    Bytes r(8 + 20 + 20, 0);
    r[8] = 0x45;
    r[17] = 6;
    const uint32_t dst = 0x0200007F;
    std::memcpy(&r[20], &srcAddr, 4);
    std::memcpy(&r[24], &dst, 4);
    r[28] = static_cast<uint8_t>(srcPort);
    r[29] = static_cast<uint8_t>(srcPort >> 8);
    r[30] = 104;
    r[40] = 0x50;
    r[41] = static_cast<uint8_t>(0x10 | (fin ? 0x01 : 0));
    return r;
}

// A C-STORE of one 512 x 512 image (command and data set) as the bytes of
// one direction of a connection.
const Bytes& cstoreStream(uint32_t maxPdu) {
    static std::vector<std::pair<uint32_t, Bytes>> made;
    for (auto& m : made)
        if (m.first == maxPdu) return m.second;
    DcmDataSet image;
    fillImage(image);
    Bytes stream;
    appendMessage(stream, cstoreCommand(), true, maxPdu);
    // No association was negotiated on this stream: its messages are
    // decoded as implicit VR little endian.
    appendMessage(stream, encode(image, TS_IMPLICIT_LITTLE), false, maxPdu);
    made.emplace_back(maxPdu, stream);
    return made.back().second;
}

// The PDU loop and PDV accumulation of a whole C-STORE, fed as TCP segments
// through the plug-in's packet entry. Recorded: the messages are decoded and
// dumped too (to a shut window); not recorded: assembled and dropped.
void BM_PduLoop(benchmark::State& state) {
    quietLogger();
    const uint32_t maxPdu = static_cast<uint32_t>(state.range(0));
    const uint32_t segment = static_cast<uint32_t>(state.range(1));
    const bool recorded = state.range(2) != 0;
    g_recordMask = recorded ? static_cast<uint32_t>(kRecordAll) : 0u;
    const Bytes& stream = cstoreStream(maxPdu);
    const Bytes record = hostRecord(40000, 0x0100007F, false);
    const Bytes closing = hostRecord(40000, 0x0100007F, true);
    Trawlex_PlugIn_init(0);
    uint32_t index = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += segment) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(segment, stream.size() - at));
            Trawlex_PlugIn_onDataEx(record.data(), stream.data() + at, n, ++index);
        }
    }
    Trawlex_PlugIn_onDataEx(closing.data(), nullptr, 0, ++index);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    g_recordMask = kRecordAll;
}
BENCHMARK(BM_PduLoop)
    ->ArgNames({"pdu", "segment", "recorded"})
    ->Args({65534, 65483, 0})
    ->Args({16384, 1448, 0})
    ->Args({65534, 65483, 1})
    ->Args({16384, 1448, 1});

// PDV accumulation alone: the reader takes the PDV items of 16 PDUs of 64 KiB
// (of a message that goes on) into its accumulator, then the message is read
// out once.
void BM_PdvAccumulation(benchmark::State& state) {
    const WorkspaceLease call;  // the spare chunks a call into the plug-in has
    const uint32_t pduSize = 65534 + 6, fragment = 65534 - 6;
    Bytes pdus;
    appendMessage(pdus, Bytes(16 * fragment + 1, 0x5A), false, 65534);
    std::vector<uint8_t> out(16 * fragment);
    const std::atomic<AssociationLog*> noFile{nullptr};
    const uint32_t noIndex = kNoPacketIndex;
    const EntryWriter entries(noFile, noIndex);
    const TransferSyntaxTable syntaxes;
    for (auto _ : state) {
        DimseState reader(syntaxes);
        for (uint32_t i = 0; i < 16; ++i) {
            const uint8_t* pdu = pdus.data() + i * pduSize;
            reader.beginPdu(pduLengthField(pdu));
            reader.readPData(pdu + kPduHeaderSize, pduSize - kPduHeaderSize, MessageSettings(), entries, {});
        }
        reader.reader->m_accumulator.ReadBytes(out.data(), static_cast<uint32_t>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_PdvAccumulation);

// decodeDataSet of a 512 x 512 image from an accumulator as the reader leaves it.
void BM_DecodeDataSet(benchmark::State& state) {
    const WorkspaceLease call;
    DcmDataSet image;
    fillImage(image);
    const DcmTransferSyntax ts = state.range(0) != 0 ? TS_EXPLICIT_LITTLE : TS_IMPLICIT_LITTLE;
    const Bytes bytes = encode(image, ts);
    for (auto _ : state) {
        state.PauseTiming();
        LinkedBuffer accumulator;
        accumulator.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
        state.ResumeTiming();
        DcmDataSet target;
        DcmDecoder decoder(&accumulator, ts);
        decodeDataSet(decoder, target);
        benchmark::DoNotOptimize(target.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeDataSet)->ArgName("explicit")->Arg(0)->Arg(1);

// The dump of a large command set: many elements of every dumped kind.
void BM_DumpCommandSet(benchmark::State& state) {
    DcmDataSet ds;
    for (uint16_t e = 0; e < 400; e += 4) {
        addUS(ds, dcmTag(0x0009, static_cast<uint16_t>(0x1000 + e)), e);
        addNumber(ds, dcmTag(0x0009, static_cast<uint16_t>(0x1001 + e)), VR_UL, 70000u + e, 4);
        ds.addString(dcmTag(0x0009, static_cast<uint16_t>(0x1002 + e)), VR_LO, "SOME TEXT VALUE OF A FEW WORDS");
        const double fd = 1.5 * e;
        uint64_t fdBits;
        std::memcpy(&fdBits, &fd, 8);
        addNumber(ds, dcmTag(0x0009, static_cast<uint16_t>(0x1003 + e)), VR_FD, fdBits, 8);
    }
    ds.addString(0x00000002, VR_UI, kCtImageStorage);
    addUS(ds, 0x00000100, 0x0001);
    ds.addString(0x00001000, VR_UI, kSopInstance);
    DcmDataSet image;
    fillImage(image);
    for (const auto& entry : image) ds.insert(entry.first, entry.second);
    for (auto _ : state) {
        DumpContext dump;
        DumpDataSet(dump, ds);
        benchmark::DoNotOptimize(dump.text.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ds.size()));
}
BENCHMARK(BM_DumpCommandSet);

// Saving a C-STORE data set as a file in memory (/dev/shm).
void BM_SaveCStoreDataSet(benchmark::State& state) {
    quietLogger();
    char dir[] = "/dev/shm/trawlex-bench.XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
        state.SkipWithError("no scratch directory in /dev/shm");
        return;
    }
    DcmDataSet image;
    fillImage(image);
    for (auto _ : state) SaveCStoreDataSet(image, TS_EXPLICIT_LITTLE);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageSide * kImageSide * 2);
    const std::string file = std::string(dir) + "/" + kSopInstance + ".dcm";
    std::remove(file.c_str());
    if (chdir("/") != 0 || rmdir(dir) != 0) state.SkipWithError("scratch directory not removed");
}
BENCHMARK(BM_SaveCStoreDataSet);

// Removes every file of the directory, then the directory.
bool removeDirectory(const char* dir) {
    DIR* d = opendir(dir);
    if (d == nullptr) return false;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") std::remove((std::string(dir) + "/" + name).c_str());
    }
    closedir(d);
    return rmdir(dir) == 0;
}

// N small data sets of distinct content saved in a fresh run: all under one
// SOP Instance UID (one_uid 1), or each under its own. The cost per save must
// not grow with N for either: bench/one-uid.sh compares it at two sizes.
void BM_SaveManyDataSets(benchmark::State& state) {
    quietLogger();
    const bool oneUid = state.range(0) != 0;
    const int saves = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        char dir[] = "/dev/shm/trawlex-bench.XXXXXX";
        if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
            state.SkipWithError("no scratch directory in /dev/shm");
            return;
        }
        forgetNamesInRun();
        std::vector<DcmDataSet> dataSets(static_cast<size_t>(saves));
        for (int i = 0; i < saves; ++i) {
            DcmDataSet& ds = dataSets[static_cast<size_t>(i)];
            ds.addString(0x00080016, VR_UI, kCtImageStorage);
            ds.addString(0x00080018, VR_UI, oneUid ? kSopInstance : std::string(kSopInstance) + "." + std::to_string(i));
            ds.addString(0x00100010, VR_PN, "BENCH^PATIENT");
            ds.addString(0x00200013, VR_IS, std::to_string(i));
        }
        state.ResumeTiming();
        for (const DcmDataSet& ds : dataSets) SaveCStoreDataSet(ds, TS_EXPLICIT_LITTLE);
        state.PauseTiming();
        if (chdir("/") != 0 || !removeDirectory(dir)) state.SkipWithError("scratch directory not removed");
        state.ResumeTiming();
    }
    forgetNamesInRun();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * saves);
    state.counters["per_save"] =
        benchmark::Counter(static_cast<double>(saves), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_SaveManyDataSets)
    ->ArgNames({"one_uid", "saves"})
    ->Args({1, 4000})
    ->Args({1, 32000})
    ->Args({0, 4000})
    ->Args({0, 32000})
    ->Unit(benchmark::kMillisecond);

// One packet's cost while N connections are open: every connection carries
// one small data-set message per round, in turn. The cost per packet should
// not grow with N beyond the table lookup.
void BM_Connections(benchmark::State& state) {
    quietLogger();
    g_recordMask = 0;  // followed but not written: the table and the loop only
    const uint32_t connections = static_cast<uint32_t>(state.range(0));
    Bytes message(100, 0x20);
    Bytes pdu;
    appendMessage(pdu, message, false, 16384);
    std::vector<Bytes> records;
    records.reserve(connections);
    for (uint32_t i = 0; i < connections; ++i)
        records.push_back(hostRecord(static_cast<uint16_t>(1024 + i % 60000), 0x0100007F + (i / 60000 << 24), false));
    Trawlex_PlugIn_init(0);
    uint32_t index = 0;
    for (const Bytes& r : records) Trawlex_PlugIn_onDataEx(r.data(), pdu.data(), static_cast<int32_t>(pdu.size()), ++index);
    size_t next = 0;
    for (auto _ : state) {
        Trawlex_PlugIn_onDataEx(records[next].data(), pdu.data(), static_cast<int32_t>(pdu.size()), ++index);
        if (++next == records.size()) next = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    Trawlex_PlugIn_init(0);
    g_recordMask = kRecordAll;
}
BENCHMARK(BM_Connections)->ArgName("connections")->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
