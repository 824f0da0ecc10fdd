#include "anonymize/profile.h"

#include <algorithm>
#include <iterator>

namespace anon {
namespace {

const ProfileRow kRows[] = {
#include "anonymize/profile_rows.inc"
};

}  // namespace

const ProfileRow* profileRow(DcmTag tag) {
    // Overlays repeat over the groups 6000 to 601E, curves over 5000 to 501E.
    const uint16_t group = dcmGroup(tag);
    if ((group & 0xFF00) == 0x6000 || (group & 0xFF00) == 0x5000) tag = dcmTag(group & 0xFF00, dcmElementNumber(tag));
    const auto it = std::lower_bound(std::begin(kRows), std::end(kRows), tag,
                                     [](const ProfileRow& row, DcmTag t) { return row.tag < t; });
    return it != std::end(kRows) && it->tag == tag ? it : nullptr;
}

const ProfileRow* profileRows(size_t& count) {
    count = std::size(kRows);
    return kRows;
}

}  // namespace anon
