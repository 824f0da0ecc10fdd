// The Chinese texts the plug-in writes, read back through iconv: the source
// holds them as GBK byte escapes, so only a conversion shows they say what
// they should.
#include "conversation/analyser.h"
#include "dimse/command_records.h"
#include "face/exports.h"
#include "account/options.h"

#include "dimse_message_util.h"
#include "segment_feed.h"
#include "window_capture.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace {

std::string gbkToUtf8(const std::string& gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no GBK converter>";
    std::string out(gbk.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(gbk.data());
    size_t inLeft = gbk.size(), outLeft = out.size();
    char* dst = &out[0];
    const size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return "<not GBK>";
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

TEST(GbkTexts, DescriptionBrokenStreamAndShortenedStoreTitle) {
    EXPECT_EQ(gbkToUtf8(Trawlex_PlugIn_getDesc()), "DICOM 通讯协议分析插件");

    WindowCapture window;
    dcmAnalyse analyser;
    SegmentFeed feed(analyser);
    const Bytes junk = pdataTf(Bytes()) + Bytes{0x99, 0, 0};  // broken right after a P-DATA-TF
    feed.send(junk, 1, makeEndpointKey(kLoopback, 1), makeEndpointKey(kLoopback, 2));
    EXPECT_NE(gbkToUtf8(window.text()).find("127.0.0.1:2 DICOM协议数据异常 type=-103,len=3\r\n"), std::string::npos)
        << gbkToUtf8(window.text());

    g_simpleRecord = 1;
    dcmStream stream(0x3f);
    const Bytes command = pdataTf(pdv(1, 3, storeCommand()));
    stream.m_buffer.append(command.data(), static_cast<uint32_t>(command.size()));
    stream.runPdus({makeEndpointKey(kLoopback, 3), makeEndpointKey(kLoopback, 4)}, 2);
    g_simpleRecord = 0;
    EXPECT_NE(gbkToUtf8(window.text()).find("127.0.0.1:4 PDATATF - C_STORE 图像存储\r\n"), std::string::npos);
}
