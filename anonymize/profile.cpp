#include "anonymize/profile.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace anon {
namespace {

const ProfileRow kRows[] = {
#include "anonymize/profile_rows.inc"
};

constexpr DcmTag kExact = 0xFFFFFFFF;

}  // namespace

const ProfileRow* profileRow(DcmTag tag) {
    const auto it = std::lower_bound(std::begin(kRows), std::end(kRows), tag,
                                     [](const ProfileRow& row, DcmTag t) { return row.tag < t; });
    for (auto exact = it; exact != std::end(kRows) && exact->tag == tag; ++exact)
        if (exact->mask == kExact) return exact;
    // The few masked rows, in the table's order.
    static const std::vector<const ProfileRow*> masked = [] {
        std::vector<const ProfileRow*> rows;
        for (const ProfileRow& row : kRows)
            if (row.mask != kExact) rows.push_back(&row);
        return rows;
    }();
    for (const ProfileRow* row : masked)
        if ((tag & row->mask) == row->tag) return row;
    return nullptr;
}

const ProfileRow* profileRows(size_t& count) {
    count = std::size(kRows);
    return kRows;
}

}  // namespace anon
