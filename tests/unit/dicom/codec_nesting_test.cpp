// Encoding items nested inside group 0000/0002 sequences: each group's length
// is measured from one writing of its elements, so the work grows with the
// size of the data set, not with two to the power of its depth. The codec
// fuzz target once took seconds over a 4 KB message built this way
// (fuzz/regressions/codec/).
#include "dicom/codec.h"
#include "dicom/element.h"

#include "data_set_util.h"
#include "decode_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

namespace {

constexpr DcmTag kNestTag = 0x00020100;  // a sequence in the meta group
constexpr DcmTag kLeafTag = 0x00020002;  // UI "1.2" at the bottom

// depth 0: { (0002,0002) UI "1.2" }; depth n: { (0002,0100) SQ [ depth n-1 ] }.
RefPtr<DcmDataSet> nested(unsigned depth) {
    RefPtr<DcmDataSet> item(new DcmDataSet);
    if (depth == 0) {
        item->addString(kLeafTag, VR_UI, "1.2");
        return item;
    }
    DcmSequence* items = new DcmSequence;
    items->append(nested(depth - 1));
    item->insert(kNestTag, sequenceOf(items));
    return item;
}

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

}  // namespace

TEST(CodecNesting, GroupLengthsOfDeeplyNestedItemsAreMeasuredOnce) {
    // 48 levels: measuring by writing twice per level would mean 2^48 writes
    // of the innermost element.
    const unsigned kDepth = 48;
    const RefPtr<DcmDataSet> top = nested(kDepth);
    std::ostringstream out(std::ios::binary);
    DcmEncoder encoder(out, TS_EXPLICIT_LITTLE);
    const uint32_t written = encodeDataSet(encoder, *top);
    ASSERT_TRUE(out.good());
    const std::string bytes = out.str();
    ASSERT_EQ(written, bytes.size());

    // (0002,0000) UL 4, whose value covers everything after its 12 bytes.
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x02\x00\x00\x00UL\x04\x00", 8));
    EXPECT_EQ(le32(bytes, 8), bytes.size() - 12);
    // Per level: SQ header 12, item header 8, item's group length 12, item
    // delimiter 8, sequence delimiter 8; at the bottom the UI element's 12.
    EXPECT_EQ(bytes.size(), 12 + kDepth * 48 + 12);

    // Read back, the nesting holds the leaf at the bottom.
    DcmDataSet back;
    uint32_t consumed = 0;
    ASSERT_EQ(decodeBytes(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                          TS_EXPLICIT_LITTLE, back, &consumed),
              DECODE_OK);
    EXPECT_EQ(consumed, bytes.size());
    const DcmDataSet* level = &back;
    for (unsigned d = 0; d < kDepth; ++d) {
        const DcmSequence* items = level->getSequence(kNestTag);
        ASSERT_NE(items, nullptr) << d;
        ASSERT_EQ(items->size(), 1u) << d;
        level = (*items)[0].get();
    }
    std::string leaf;
    ASSERT_TRUE(level->getString(kLeafTag, VR_UI, leaf));
    EXPECT_EQ(leaf, "1.2");
}
