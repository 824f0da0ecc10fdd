// The element dump: one row per VR of the value table, the limits at their
// edges, sequences, and the example of a C-STORE-RQ command set.
#include "dimse/dump.h"

#include "data_set_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

RefPtr<DcmElement> raw(DcmVR vr, const std::vector<uint8_t>& bytes) {
    RefPtr<DcmElement> e(new DcmElement(vr));
    uint8_t* data = new uint8_t[bytes.size() ? bytes.size() : 1];
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    e->setValue(vr, static_cast<uint32_t>(bytes.size()), data);
    return e;
}

std::vector<uint8_t> words(std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> out;
    for (uint16_t v : values) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    return out;
}

// The dump of a data set holding the element alone.
std::string dump(DcmTag tag, const RefPtr<DcmElement>& e) {
    DcmDataSet set;
    set.insert(tag, e);
    DumpContext c;
    DumpDataSet(c, set);
    return c.text;
}

}  // namespace

TEST(Dump, ValueTable) {
    std::vector<uint8_t> ob40(40);
    for (size_t i = 0; i < 40; ++i) ob40[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> us17;
    for (uint16_t i = 0; i < 17; ++i) us17.push_back(static_cast<uint8_t>(i)), us17.push_back(0);
    float fl = 1.5f;
    std::vector<uint8_t> flBytes(4);
    std::memcpy(flBytes.data(), &fl, 4);
    double fd = -0.25;
    std::vector<uint8_t> fdBytes(8);
    std::memcpy(fdBytes.data(), &fd, 8);
    struct Case {
        const char* name;
        DcmTag tag;
        RefPtr<DcmElement> element;
        std::string line;
    } cases[] = {
        {"text of 64 prints whole", 0x00100010, RefPtr<DcmElement>(new DcmElement(VR_PN, std::string(64, 'A'))),
         "(0010,0010),PN,64,PatientName\t\"" + std::string(64, 'A') + "\"\r\n"},
        {"text of 65 is cut inside the quotes", 0x00100010,
         RefPtr<DcmElement>(new DcmElement(VR_PN, std::string(65, 'A') + " ")),
         "(0010,0010),PN,66,PatientName\t\"" + std::string(64, 'A') + "..\"\r\n"},
        {"UI of 25 characters with its pad byte", 0x00080018,
         RefPtr<DcmElement>(new DcmElement(VR_UI, "1.2.840.10008.5.1.4.1.1.2")),
         "(0008,0018),UI,26,SOPInstanceUID\t\"1.2.840.10008.5.1.4.1.1.2\"\r\n"},
        {"empty text", 0x00080050, RefPtr<DcmElement>(new DcmElement(VR_SH)),
         "(0008,0050),SH,0,AccessionNumber\t\"\"\r\n"},
        {"OB of 40 bytes prints 32", 0x00091001, raw(VR_OB, ob40),
         "(0009,1001),OB,40,?????????????\t00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 "
         "18 19 1a 1b 1c 1d 1e 1f ..\r\n"},
        {"US with 17 values prints 16", 0x00281101, raw(VR_US, us17),
         "(0028,1101),US,34,RedPaletteColorLookupTableDescriptor\t0000 0001 0002 0003 0004 0005 0006 0007 0008 0009 "
         "0010 0011 0012 0013 0014 0015 ..\r\n"},
        {"US of 3 bytes prints one value", 0x00280010, raw(VR_US, {0x00, 0x02, 0x07}),
         "(0028,0010),US,3,Rows\t0512 \r\n"},
        {"OW in hex", 0x7FE00010, raw(VR_OW, words({0x1234, 0xABCD})),
         "(7fe0,0010),OW,4,PixelDataOW\t1234 abcd \r\n"},
        {"SS signed", 0x00281052, raw(VR_SS, words({0xFFFE, 3})), "(0028,1052),SS,4,RescaleIntercept\t-2 +3 \r\n"},
        {"UL as signed 32 bits", 0x00000000, raw(VR_UL, {0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0, 0, 0}),
         "(0000,0000),UL,8,GroupLength\t-00000001 00000016 \r\n"},
        {"SL", 0x00189219, raw(VR_SL, {0xFB, 0xFF, 0xFF, 0xFF}), "(0018,9219),SL,4,?????????????\t-5 \r\n"},
        {"FL widened to double", 0x00000000, raw(VR_FL, flBytes), "(0000,0000),FL,4,GroupLength\t1.5 \r\n"},
        {"FD", 0x00000000, raw(VR_FD, fdBytes), "(0000,0000),FD,8,GroupLength\t-0.25 \r\n"},
        {"AT of 8 bytes: two tags, nothing between", 0x00000901, raw(VR_AT, words({0x0010, 0x0020, 0x7FE0, 0x0010})),
         "(0000,0901),AT,8,OffendingElement\t(0010,0020)(7fe0,0010)\r\n"},
        {"UN private tag prints as bytes", 0x00091010, raw(VR_UN, {0x41, 0x42, 0x00}),
         "(0009,1010),UN,3,?????????????\t41 42 00 \r\n"},
        {"UN of a known tag takes the dictionary's VR", 0x00280010, raw(VR_UN, {0x00, 0x02}),
         "(0028,0010),US,2,Rows\t0512 \r\n"},
        {"SQ VR without items", 0x00081140, raw(VR_SQ, {}), "(0008,1140),SQ,0,ReferencedImageSequence\t(null)\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(dump(c.tag, c.element), c.line) << c.name;
}

TEST(Dump, SequencesNestAndFollowOneAnother) {
    // (0008,1115) ReferencedSeriesSequence with two items; the first holds a
    // ReferencedImageSequence with one item of one UID.
    auto* inner = new DcmSequence;
    RefPtr<DcmDataSet> innerItem(new DcmDataSet);
    innerItem->addString(0x00081155, VR_UI, "1.2.3");
    inner->append(innerItem);
    RefPtr<DcmDataSet> first(new DcmDataSet), second(new DcmDataSet);
    first->insert(0x00081140, sequenceOf(inner));
    first->addString(0x0020000E, VR_UI, "9.8");
    second->addString(0x0020000E, VR_UI, "7.6");
    auto* outer = new DcmSequence;
    outer->append(first);
    outer->append(second);
    DcmDataSet set;
    set.insert(0x00081115, sequenceOf(outer));
    addUS(set, 0x00280010, 2);
    DumpContext c;
    DumpDataSet(c, set);
    EXPECT_EQ(c.text,
              "(0008,1115),SQ,-1,ReferencedSeriesSequence\t(null)\r\n"
              "<(0008,1140),SQ,-1,ReferencedImageSequence\t(null)\r\n"
              "<<(0008,1155),UI,6,ReferencedSOPInstanceUID\t\"1.2.3\"\r\n"
              "<(0020,000e),UI,4,SeriesInstanceUID\t\"9.8\"\r\n"
              "<(0020,000e),UI,4,SeriesInstanceUID\t\"7.6\"\r\n"
              "(0028,0010),US,2,Rows\t0002 \r\n");
}

TEST(Dump, StoreCommandSetAsInTheExample) {
    DcmDataSet command;
    command.addString(0x00000002, VR_UI, "1.2.840.10008.5.1.4.1.1.2");
    addUS(command, 0x00000100, 0x0001);
    addUS(command, 0x00000110, 7);
    addUS(command, 0x00000700, 0);
    addUS(command, 0x00000800, 0);
    DumpContext c;
    DumpDataSet(c, command);
    EXPECT_EQ(c.text,
              "(0000,0002),UI,26,AffectedSOPClassUID\t\"1.2.840.10008.5.1.4.1.1.2\"\r\n"
              "(0000,0100),US,2,CommandField\t0001 \r\n"
              "(0000,0110),US,2,MessageID\t0007 \r\n"
              "(0000,0700),US,2,Priority\t0000 \r\n"
              "(0000,0800),US,2,DataSetType\t0000 \r\n");
}
