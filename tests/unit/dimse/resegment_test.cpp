// A real capture's byte streams rewritten the ways other peers send them:
// segments of 1 and 1448 bytes (PDU and PDV headers split across packets),
// and P-DATA-TF PDUs repacked with several PDVs each (a command and the start
// of its data set in one PDU, messages ending inside a PDU). The account of
// each direction must stay the same.
#include "conversation/analyser.h"
#include "platform/host_api.h"

#include "pdu_test_util.h"
#include "segment_feed.h"
#include "window_capture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <map>

namespace {

EndpointKey sourceOf(const Bytes& record) {
    uint32_t address;
    std::memcpy(&address, &record[20], 4);
    return makeEndpointKey(address, static_cast<uint16_t>(record[28] | (record[29] << 8)));
}
EndpointKey destinationOf(const Bytes& record) {
    uint32_t address;
    std::memcpy(&address, &record[24], 4);
    return makeEndpointKey(address, static_cast<uint16_t>(record[30] | (record[31] << 8)));
}

// A timestamp line "[YYYY-MM-DD hh:mm:ss] - " with or without "Idx:N", then CR LF.
bool timestampAt(const std::string& text, size_t at) {
    return at + 24 <= text.size() && text[at] == '[' && text[at + 5] == '-' && text[at + 8] == '-' &&
           text.compare(at + 20, 4, "] - ") == 0;
}

// The entries of a window text by direction line, in order, without their
// timestamp lines (the index depends on segmentation).
std::map<std::string, std::vector<std::string>> entriesByDirection(const std::string& text) {
    std::map<std::string, std::vector<std::string>> out;
    std::vector<size_t> starts;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        if (timestampAt(text, at)) starts.push_back(at);
        if (text.find('\n', at) == std::string::npos) break;
    }
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t from = text.find("\r\n", starts[i]) + 2;
        const size_t to = i + 1 < starts.size() ? starts[i + 1] : text.size();
        const std::string entry = text.substr(from, to - from);
        const std::string direction = entry.substr(0, entry.find(' ', entry.find("---> ") + 5));
        out[direction].push_back(entry);
    }
    return out;
}

struct Delivery {
    EndpointKey from, to;
    Bytes payload;
    bool fin;
};

std::string replay(const std::vector<Delivery>& deliveries, size_t segment) {
    WindowCapture window;
    dcmAnalyse analyser;
    SegmentFeed feed(analyser);
    uint32_t index = 0;
    for (const Delivery& d : deliveries) {
        for (size_t at = 0; at < d.payload.size(); at += segment) {
            const size_t n = std::min(segment, d.payload.size() - at);
            feed.send(d.payload.data() + at, static_cast<uint32_t>(n), ++index, d.from, d.to);
        }
        if (d.fin) feed.fin(d.from, d.to, ++index);
    }
    return window.text();
}

// Each direction's PDUs, in order, with the deliveries they came in: the
// PDU stream is cut at PDU boundaries and regrouped, so the order of PDUs
// between the two directions stays as in the capture.
std::vector<Delivery> byPdu(const std::vector<CaptureFrame>& frames) {
    std::vector<Delivery> out;
    std::map<EndpointKey, Bytes> pending;
    for (const CaptureFrame& f : frames) {
        const EndpointKey from = sourceOf(f.record), to = destinationOf(f.record);
        Bytes& buf = pending[from];
        buf = buf + f.payload;
        size_t used = 0;
        while (buf.size() - used >= 6) {
            const uint32_t len = (uint32_t(buf[used + 2]) << 24) | (uint32_t(buf[used + 3]) << 16) |
                                 (uint32_t(buf[used + 4]) << 8) | buf[used + 5];
            if (buf.size() - used < 6 + len) break;
            out.push_back({from, to, Bytes(buf.begin() + used, buf.begin() + used + 6 + len), false});
            used += 6 + len;
        }
        buf.erase(buf.begin(), buf.begin() + used);
        if ((f.record[41] & 0x01) != 0) out.push_back({from, to, Bytes(), true});
    }
    return out;
}

// Runs of consecutive P-DATA-TF PDUs of one direction become PDUs of up to
// three PDV items each.
std::vector<Delivery> repackPdvs(const std::vector<Delivery>& pdus) {
    std::vector<Delivery> out;
    for (size_t i = 0; i < pdus.size();) {
        if (pdus[i].fin || pdus[i].payload[0] != 4) {
            out.push_back(pdus[i++]);
            continue;
        }
        std::vector<Bytes> items;
        size_t j = i;
        for (; j < pdus.size() && !pdus[j].fin && pdus[j].payload[0] == 4 && pdus[j].from == pdus[i].from; ++j) {
            const Bytes& p = pdus[j].payload;
            for (size_t at = 6; at + 4 <= p.size();) {
                const uint32_t n = (uint32_t(p[at]) << 24) | (uint32_t(p[at + 1]) << 16) | (uint32_t(p[at + 2]) << 8) | p[at + 3];
                items.emplace_back(p.begin() + at, p.begin() + at + 4 + n);
                at += 4 + n;
            }
        }
        for (size_t k = 0; k < items.size();) {
            Bytes body;
            for (int taken = 0; taken < 3 && k < items.size() && body.size() + items[k].size() <= 65535; ++taken) body = body + items[k++];
            out.push_back({pdus[i].from, pdus[i].to, pdu(4, body), false});
        }
        i = j;
    }
    return out;
}

class Resegment : public testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(Resegment, AccountOfEachDirectionIsUnchanged) {
    trawlex_host::set_clock(1700000000, 0);
    std::vector<CaptureFrame> frames;
    std::string error;
    ASSERT_TRUE(readCaptureFrames(std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/captures/" + GetParam(), frames, error))
        << error;
    std::vector<Delivery> asCaptured;
    for (const CaptureFrame& f : frames) {
        const bool ack = (f.record[41] & 0x10) != 0, fin = (f.record[41] & 0x01) != 0;
        asCaptured.push_back({sourceOf(f.record), destinationOf(f.record), ack ? f.payload : Bytes(), fin});
    }
    const auto expected = entriesByDirection(replay(asCaptured, SIZE_MAX));
    ASSERT_GE(expected.size(), 2u);
    size_t dataSets = 0;
    for (const auto& direction : expected)
        for (const std::string& entry : direction.second) dataSets += entry.find("PDATATF - DataSet") != std::string::npos;
    EXPECT_GE(dataSets, 1u);
    const std::vector<Delivery> pdus = byPdu(frames);
    const std::vector<Delivery> repacked = repackPdvs(pdus);
    EXPECT_LT(repacked.size(), pdus.size());  // PDVs did get packed together
    EXPECT_EQ(entriesByDirection(replay(asCaptured, 1448)), expected) << "1448-byte segments";
    EXPECT_EQ(entriesByDirection(replay(asCaptured, 1)), expected) << "1-byte segments";
    EXPECT_EQ(entriesByDirection(replay(pdus, SIZE_MAX)), expected) << "one PDU a packet";
    // PDUs packed past the maximum the receiver announced each get a note; the rest is the same.
    for (size_t segment : {SIZE_MAX, size_t{1448}}) {
        auto packed = entriesByDirection(replay(repacked, segment));
        for (auto& direction : packed) {
            auto& entries = direction.second;
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [](const std::string& e) {
                                             return e.find("bytes: longer than the maximum of") != std::string::npos;
                                         }),
                          entries.end());
        }
        EXPECT_EQ(packed, expected) << "several PDVs a PDU, segments of " << segment;
    }
}

INSTANTIATE_TEST_SUITE_P(RealCaptures, Resegment,
                         testing::Values("store_two.pcap", "store_large.pcap", "get.pcap", "print.pcap"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });
