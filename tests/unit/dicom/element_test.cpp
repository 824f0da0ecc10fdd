#include "dicom/element.h"

#include "data_set_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

RefPtr<DcmElement> raw(DcmVR vr, const std::string& bytes) {
    RefPtr<DcmElement> e(new DcmElement(vr));
    uint8_t* data = new uint8_t[bytes.size()];
    std::memcpy(data, bytes.data(), bytes.size());
    e->setValue(vr, static_cast<uint32_t>(bytes.size()), data);
    return e;
}

std::vector<uint8_t> valueOf(const DcmElement& e) {
    return std::vector<uint8_t>(e.data(), e.data() + e.length());
}

}  // namespace

TEST(DcmTag, PackingAndVRCodes) {
    EXPECT_EQ(dcmTag(0x7FE0, 0x0010), 0x7FE00010u);
    EXPECT_EQ(dcmGroup(0x7FE00010), 0x7FE0);
    EXPECT_EQ(dcmElementNumber(0x7FE00010), 0x0010);
    EXPECT_TRUE(dcmIsGroupLength(0x00080000));
    EXPECT_EQ(VR_OB, 0x424Fu);
    EXPECT_EQ(VR_UN, 0x4E55u);
    EXPECT_EQ(VR_SQ, 0x5153u);
}

// asString trims by the VR the caller names, not the element's own.
TEST(DcmElement, AsStringTrimsPerVR) {
    const std::string spaced(" ABC ");      // 20 41 42 43 20
    const std::string uid("1.2.3\0", 6);   // UID text with its 0x00 pad
    const std::string allSpaces("    ");
    struct Case {
        std::string value;
        DcmVR vr;
        std::string expected;
    } cases[] = {
        {spaced, VR_LO, "ABC"},   {spaced, VR_AE, "ABC"},   {spaced, VR_CS, "ABC"},
        {spaced, VR_DS, "ABC"},   {spaced, VR_IS, "ABC"},   {spaced, VR_SH, "ABC"},
        {spaced, VR_PN, " ABC"},  {spaced, VR_DA, " ABC"},  {spaced, VR_LT, " ABC"},
        {spaced, VR_ST, " ABC"},  {spaced, VR_TM, " ABC"},  {spaced, VR_UI, spaced},
        {spaced, VR_OB, spaced},  {spaced, VR_UT, spaced},  {uid, VR_UI, "1.2.3"},
        {uid, VR_OB, uid},        {allSpaces, VR_CS, ""},   {allSpaces, VR_PN, ""},
        {std::string("A\0 B ", 5), VR_SH, std::string("A\0 B", 4)},
    };
    for (const Case& c : cases) {
        RefPtr<DcmElement> e = raw(VR_UN, c.value);
        EXPECT_EQ(e->asString(c.vr), c.expected) << "vr " << dcmVRFirst(c.vr) << dcmVRSecond(c.vr);
    }
    EXPECT_EQ(DcmElement(VR_LO).asString(VR_LO), "");
}

TEST(DcmElement, StringConstructorPadsOddLengths) {
    struct Case {
        DcmVR vr;
        std::string value;
        std::vector<uint8_t> stored;
    } cases[] = {
        {VR_SH, "ABC", {0x41, 0x42, 0x43, 0x20}},
        {VR_UI, "1.2", {0x31, 0x2E, 0x32, 0x00}},
        {VR_OB, std::string("\x00\x01\x02", 3), {0x00, 0x01, 0x02, 0x00}},
        {VR_UN, "x", {0x78, 0x00}},
        {VR_LO, "AB", {0x41, 0x42}},
        {VR_OB, std::string("\x00\x01", 2), {0x00, 0x01}},
    };
    for (const Case& c : cases) {
        DcmElement e(c.vr, c.value);
        EXPECT_EQ(e.vr(), c.vr);
        EXPECT_EQ(e.length(), c.stored.size());
        EXPECT_EQ(valueOf(e), c.stored);
        EXPECT_EQ(e.items(), nullptr);
    }
    DcmElement empty(VR_LO, "");
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_EQ(empty.data(), nullptr);
}

TEST(DcmElement, TypedConstructorAndBoundedReads) {
    RefPtr<DcmElement> ul(DcmElement::newUL(0xFFFEECA0u));
    EXPECT_EQ(ul->vr(), VR_UL);
    EXPECT_EQ(valueOf(*ul), (std::vector<uint8_t>{0xA0, 0xEC, 0xFE, 0xFF}));
    uint32_t u = 7;
    ASSERT_TRUE(ul->getU32(0, u));
    EXPECT_EQ(static_cast<int32_t>(u), -70496);

    RefPtr<DcmElement> twoUS = raw(VR_US, std::string("\x01\x00\x02\x00", 4));
    uint16_t v = 99;
    EXPECT_TRUE(twoUS->getU16(1, v));
    EXPECT_EQ(v, 2);
    v = 99;
    EXPECT_FALSE(twoUS->getU16(2, v));
    EXPECT_EQ(v, 99) << "out of range leaves the out-parameter";
    EXPECT_FALSE(twoUS->getU16(0x80000000u, v)) << "no overflow in the range test";
    RefPtr<DcmElement> us = raw(VR_US, std::string("\x00\x02", 2));
    u = 7;
    EXPECT_FALSE(us->getU32(0, u));
    EXPECT_EQ(u, 7u);
}

TEST(DcmElement, SequenceAndValueModifiers) {
    DcmSequence* items = new DcmSequence;
    items->append(RefPtr<DcmDataSet>(new DcmDataSet));
    DcmElement full(VR_UN);
    full.setSequence(items);
    EXPECT_EQ(full.length(), DCM_UNDEFINED_LENGTH);
    EXPECT_EQ(full.items(), items);

    DcmElement e(VR_UN);
    e.setSequence(new DcmSequence);
    EXPECT_EQ(e.vr(), VR_SQ);
    EXPECT_EQ(e.length(), DCM_UNDEFINED_LENGTH);
    EXPECT_EQ(e.ownership(), DcmElement::OWN_ARRAY);
    uint8_t* block = static_cast<uint8_t*>(std::malloc(8));
    DcmElement h(VR_OB);
    h.setHeapValue(VR_OB, DCM_UNDEFINED_LENGTH, block, 8);
    EXPECT_EQ(h.ownership(), DcmElement::OWN_HEAP);
    EXPECT_EQ(h.heapSize(), 8u);
}

TEST(DcmDataSet, FirstInsertWinsAndOrderIsAscending) {
    DcmDataSet ds;
    EXPECT_TRUE(ds.insert(0x7FE00010, RefPtr<DcmElement>(new DcmElement(VR_OW))).second);
    ds.addString(0x00080016, VR_UI, "1.2.3");
    ds.addString(0x00100010, VR_PN, "First");
    EXPECT_FALSE(ds.insert(0x00100010, RefPtr<DcmElement>(new DcmElement(VR_PN, "Second"))).second);
    ds.addString(0x00090010, VR_LO, "PRIVATE");
    addUS(ds, 0x80010010, 1);
    EXPECT_EQ(ds.size(), 5u);
    std::string name;
    ASSERT_TRUE(ds.getString(0x00100010, VR_PN, name));
    EXPECT_EQ(name, "First");
    std::vector<DcmTag> order;
    for (const auto& entry : ds) order.push_back(entry.first);
    EXPECT_EQ(order, (std::vector<DcmTag>{0x00080016, 0x00090010, 0x00100010, 0x7FE00010, 0x80010010}));
}

TEST(DcmDataSet, TypedReadsAndAbsentTags) {
    DcmDataSet ds;
    addUS(ds, 0x00280010, 512);
    uint16_t rows = 0;
    ASSERT_TRUE(ds.getUS(0x00280010, 0, rows));
    EXPECT_EQ(rows, 512);
    EXPECT_FALSE(ds.getUS(0x00280010, 1, rows));

    uint16_t us = 77;
    std::string text = "kept";
    RefPtr<DcmElement> out;
    EXPECT_FALSE(ds.getUS(0x00280011, 0, us));
    EXPECT_FALSE(ds.getString(0x00100010, VR_PN, text));
    EXPECT_FALSE(ds.find(0x00100010, out));
    EXPECT_EQ(us, 77);
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(out);
    EXPECT_EQ(ds.getSequence(0x00280010), nullptr) << "not a sequence";
    EXPECT_EQ(ds.getSequence(0x00081140), nullptr) << "absent";
}

TEST(DcmDataSet, SharedElementsAndNestedItemsLiveAsLongAsTheirHandles) {
    RefPtr<DcmElement> shared(new DcmElement(VR_LO, "shared"));
    {
        DcmDataSet a;
        {
            DcmDataSet b;
            a.insert(0x00100020, shared);
            b.insert(0x00100020, shared);
            EXPECT_EQ(shared.use_count(), 3);
        }
        EXPECT_EQ(shared.use_count(), 2);
        RefPtr<DcmElement> found;
        ASSERT_TRUE(a.find(0x00100020, found));
        EXPECT_EQ(found.get(), shared.get());
    }
    EXPECT_EQ(shared.use_count(), 1);

    // Each item holds the probe; the probe's count tells which items live.
    RefPtr<DcmElement> probe(new DcmElement(VR_LO, "probe"));
    RefPtr<DcmDataSet> keep(new DcmDataSet);
    keep->insert(0x00080100, probe);
    {
        DcmDataSet top;
        DcmSequence* items = new DcmSequence;
        RefPtr<DcmDataSet> dropped(new DcmDataSet);
        dropped->insert(0x00080100, probe);
        items->append(dropped);
        items->append(keep);
        dropped.reset();
        top.insert(0x00081140, sequenceOf(items));
        EXPECT_EQ(probe.use_count(), 3);
        ASSERT_NE(top.getSequence(0x00081140), nullptr);
        EXPECT_EQ(top.getSequence(0x00081140)->size(), 2u);
    }
    EXPECT_EQ(probe.use_count(), 2) << "only the item still held survives";
    keep.reset();
    EXPECT_EQ(probe.use_count(), 1);
}
