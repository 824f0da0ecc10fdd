#include "dicom/dictionary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

std::string vrText(DcmVR vr) { return std::string{dcmVRFirst(vr), dcmVRSecond(vr)}; }

}  // namespace

TEST(DcmDictionary, TablesHoldTheirRows) {
    struct Case {
        DcmDictionary::Table table;
        size_t rows;
    } cases[] = {
        {DcmDictionary::TABLE_COMMAND, 24},  {DcmDictionary::TABLE_FILE_META, 10},
        {DcmDictionary::TABLE_DIRECTORY, 19}, {DcmDictionary::TABLE_GENERAL, 1252},
        {DcmDictionary::TABLE_CURVE, 26},    {DcmDictionary::TABLE_OVERLAY, 18},
        {DcmDictionary::TABLE_WAVEFORM, 26}, {DcmDictionary::TABLE_WAVEFORM_DATA, 8},
        {DcmDictionary::TABLE_PRESENTATION_STATE, 38},
    };
    size_t total = 0;
    for (const Case& c : cases) {
        size_t count = 0;
        DcmDictionary::rows(c.table, count);
        EXPECT_EQ(count, c.rows) << "table " << c.table;
        EXPECT_EQ(dcmDictionary().tableSize(c.table), c.rows) << "a repeated tag in table " << c.table;
        total += count;
    }
    EXPECT_EQ(total, 1421u);
}

// Every row answers through lookup with its own VR and name, so the group
// routing reaches every table.
TEST(DcmDictionary, EveryRowIsFoundThroughLookup) {
    for (int t = 0; t < DcmDictionary::TABLE_COUNT; ++t) {
        size_t count = 0;
        const DictEntry* rows = DcmDictionary::rows(static_cast<DcmDictionary::Table>(t), count);
        for (size_t i = 0; i < count; ++i) {
            DcmVR vr = 0;
            const char* name = nullptr;
            ASSERT_TRUE(dcmDictionary().lookup(rows[i].tag, vr, &name)) << std::hex << rows[i].tag;
            EXPECT_EQ(vr, rows[i].vr);
            EXPECT_STREQ(name, rows[i].name);
            EXPECT_GT(std::strlen(name), 0u);
        }
    }
}

// Groups of the general table with their row counts and element ranges.
TEST(DcmDictionary, GeneralTableGroups) {
    struct Group {
        uint16_t group;
        size_t rows;
        uint16_t first, last;
    } groups[] = {
        {0x0008, 93, 0x0000, 0x2246}, {0x0010, 32, 0x0000, 0x4000}, {0x0018, 299, 0x0000, 0x7065},
        {0x0020, 32, 0x0000, 0x4000}, {0x0028, 70, 0x0000, 0x6190}, {0x0032, 26, 0x0000, 0x4000},
        {0x0038, 22, 0x0000, 0x4000}, {0x0040, 126, 0x0000, 0xDB73}, {0x0050, 9, 0x0000, 0x0020},
        {0x0054, 78, 0x0000, 0x1401}, {0x0060, 7, 0x3000, 0x3020},  {0x0088, 8, 0x0000, 0x0912},
        {0x2000, 15, 0x0000, 0x0510}, {0x2010, 18, 0x0000, 0x0520}, {0x2020, 8, 0x0000, 0x0140},
        {0x2030, 3, 0x0000, 0x0020},  {0x2040, 8, 0x0000, 0x0100},  {0x2050, 3, 0x0010, 0x0500},
        {0x2100, 11, 0x0000, 0x0500}, {0x2110, 5, 0x0000, 0x0099},  {0x2120, 3, 0x0010, 0x0070},
        {0x2130, 9, 0x0010, 0x00C0},  {0x3002, 17, 0x0002, 0x0032}, {0x3004, 22, 0x0001, 0x0074},
        {0x3006, 44, 0x0002, 0x00C8}, {0x300A, 224, 0x0002, 0x02D6}, {0x300C, 25, 0x0002, 0x00F0},
        {0x300E, 4, 0x0002, 0x0008},  {0x4008, 28, 0x0000, 0x4000}, {0x7FE0, 2, 0x0000, 0x0010},
        {0xFFFC, 1, 0xFFFC, 0xFFFC},
    };
    std::map<uint16_t, std::set<uint16_t>> seen;
    size_t count = 0;
    const DictEntry* rows = DcmDictionary::rows(DcmDictionary::TABLE_GENERAL, count);
    for (size_t i = 0; i < count; ++i) seen[dcmGroup(rows[i].tag)].insert(dcmElementNumber(rows[i].tag));
    EXPECT_EQ(seen.size(), sizeof groups / sizeof groups[0]);
    for (const Group& g : groups) {
        const std::set<uint16_t>& elements = seen[g.group];
        ASSERT_EQ(elements.size(), g.rows) << std::hex << g.group;
        EXPECT_EQ(*elements.begin(), g.first) << std::hex << g.group;
        EXPECT_EQ(*elements.rbegin(), g.last) << std::hex << g.group;
        if (g.first == 0) {
            DcmVR vr;
            const char* name;
            ASSERT_TRUE(dcmDictionary().lookup(dcmTag(g.group, 0), vr, &name));
            EXPECT_EQ(vr, VR_UL);
            EXPECT_STREQ(name, "GroupLength");
        }
    }
}

TEST(DcmDictionary, TellingRowsAndRouting) {
    struct Case {
        DcmTag tag;
        const char* vr;
        const char* name;
    } cases[] = {
        {0x00100010, "PN", "PatientName"},
        {0x00100030, "DA", "Patient'sBirthDate"},
        {0x00080016, "UI", "SOPClassUID"},
        {0x00080018, "UI", "SOPInstanceUID"},
        {0x00080052, "CS", "Query/RetrieveLevel"},
        {0x00080023, "DA", "Image/ContentDate"},
        {0x00080033, "TM", "Image/ContentTime"},
        {0x00080056, "CS", "IAN_Status"},
        {0x00080090, "PN", "ReferringPhysicianName"},
        {0x0018101B, "LO", "HardcopyDeviceManfuacturer'sModelName"},
        {0x00101010, "AS", "Patient'sAge"},
        {0x00280008, "IS", "NumberofFrames"},
        {0x00280010, "US", "Rows"},
        {0x00280011, "US", "Columns"},
        {0x00280100, "US", "BitsAllocated"},
        {0x00281055, "LO", "WindowCenter&WidthExplanation"},
        {0x00281201, "OW", "RedPaletteColorLookupTableData"},
        {0x00283006, "SS", "LUTDataUSor"},
        {0x0040A160, "UT", "TextValue"},
        {0x0040A180, "US", "Annotation Group Number"},
        {0x0040A195, "SQ", "Modifier Code Sequence"},
        {0x0040B020, "SQ", "Annotation Sequence"},
        {0x20200111, "SQ", "BasicColorImageSequence"},
        {0x7FE00010, "OB", "PixelDataOW"},
        {0xFFFCFFFC, "OB", "DataSetTrailingPadding"},
        {0x00000000, "UL", "GroupLength"},
        {0x00000100, "US", "CommandField"},
        {0x00001020, "US", "NumberofRemainingSub-operations"},
        {0x00020000, "UL", "GroupLength"},
        {0x00020010, "UI", "TransferSyntaxUID"},
        {0x00040000, "UL", "GroupLength"},
        {0x00041220, "SQ", "DirectoryRecordSequence"},
        {0x003A0200, "SQ", "Channel Definition Sequence"},
        {0x0070005A, "SQ", "Displayed Area Selection Seq"},
        {0x00700001, "SQ", "Graphic Annotation Sequence"},
        {0x60003000, "OW", "OverlayData"},
        {0x60023000, "OW", "OverlayData"},
        {0x60FE0050, "SS", "OverlayOrigin"},
        {0x50003000, "OB", "CurveDataOW"},
        {0x50100010, "US", "NumberofPoints"},
        {0x5000200C, "OW", "AudioSampleData"},
        {0x54000100, "SQ", "Waveform Sequence"},
        {0x54021010, "OB", "Waveform Data"},
    };
    for (const Case& c : cases) {
        DcmVR vr = 0;
        const char* name = nullptr;
        ASSERT_TRUE(dcmDictionary().lookup(c.tag, vr, &name)) << std::hex << c.tag;
        EXPECT_EQ(vrText(vr), c.vr) << std::hex << c.tag;
        EXPECT_STREQ(name, c.name) << std::hex << c.tag;
    }
}

TEST(DcmDictionary, MissesLeaveTheCallersValues) {
    // Private, unknown, and tags of routed groups that only the general table
    // could hold (a miss in a group's own table is final).
    const DcmTag misses[] = {0x00090010, 0x00080001, 0x00041234, 0x00000001, 0x00020099,
                             0x003A9999, 0x00709999, 0x50001234, 0x60001234, 0x54001234};
    for (DcmTag tag : misses) {
        DcmVR vr = VR_UN;
        const char* name = "default";
        EXPECT_FALSE(dcmDictionary().lookup(tag, vr, &name)) << std::hex << tag;
        EXPECT_EQ(vr, VR_UN);
        EXPECT_STREQ(name, "default");
    }
    DcmVR vr = 0;
    EXPECT_TRUE(dcmDictionary().lookup(0x00100010, vr, nullptr));
    EXPECT_EQ(vr, VR_PN);
}
