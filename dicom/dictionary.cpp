#include "dicom/dictionary.h"

namespace {

#include "dicom/dictionary_rows.inc"

struct TableRows {
    const DictEntry* rows;
    size_t count;
};

#define ROWS(a) {a, sizeof(a) / sizeof(a[0])}
const TableRows kTables[DcmDictionary::TABLE_COUNT] = {
    ROWS(kCommandRows), ROWS(kFileMetaRows), ROWS(kDirectoryRows),
    ROWS(kGeneralRows), ROWS(kCurveRows),    ROWS(kOverlayRows),
    ROWS(kWaveformRows), ROWS(kWaveformDataRows), ROWS(kPresentationStateRows),
};
#undef ROWS

// Groups with a table of their own; a miss there is a miss.
struct GroupRoute {
    uint16_t group;
    DcmDictionary::Table table;
};
const GroupRoute kGroupRoutes[] = {
    {0x003A, DcmDictionary::TABLE_WAVEFORM},
    {0x0070, DcmDictionary::TABLE_PRESENTATION_STATE},
    {0x0004, DcmDictionary::TABLE_DIRECTORY},
    {0x0000, DcmDictionary::TABLE_COMMAND},
    {0x0002, DcmDictionary::TABLE_FILE_META},
};

// Repeating groups, keyed by the top byte of the group; the low byte of the
// group is cleared for the search.
struct RepeatingRoute {
    uint8_t groupHigh;
    DcmDictionary::Table table;
};
const RepeatingRoute kRepeatingRoutes[] = {
    {0x50, DcmDictionary::TABLE_CURVE},
    {0x54, DcmDictionary::TABLE_WAVEFORM_DATA},
    {0x60, DcmDictionary::TABLE_OVERLAY},
};

}  // namespace

DcmDictionary::DcmDictionary() {
    for (int t = 0; t < TABLE_COUNT; ++t)
        for (size_t i = 0; i < kTables[t].count; ++i) {
            const DictEntry& row = kTables[t].rows[i];
            m_tables[t].insert(std::make_pair(row.tag, Value{row.vr, row.name}));
        }
}

const DictEntry* DcmDictionary::rows(Table table, size_t& count) {
    count = kTables[table].count;
    return kTables[table].rows;
}

bool DcmDictionary::lookup(DcmTag tag, DcmVR& vr, const char** name) const {
    Table table = TABLE_GENERAL;
    DcmTag key = tag;
    bool routed = false;
    for (const GroupRoute& r : kGroupRoutes)
        if (dcmGroup(tag) == r.group) {
            table = r.table;
            routed = true;
            break;
        }
    if (!routed)
        for (const RepeatingRoute& r : kRepeatingRoutes)
            if ((tag >> 24) == r.groupHigh) {
                table = r.table;
                key = tag & 0xFF00FFFF;
                break;
            }
    const std::map<DcmTag, Value>& map = m_tables[table];
    std::map<DcmTag, Value>::const_iterator it = map.find(key);
    if (it == map.end()) return false;
    vr = it->second.vr;
    if (name != nullptr) *name = it->second.name;
    return true;
}

const DcmDictionary& dcmDictionary() {
    // Never destroyed: the streams still decode their last messages while the module unloads.
    static const DcmDictionary* const dictionary = new DcmDictionary;
    return *dictionary;
}

namespace {
// Builds the dictionary at load, before any packet arrives, rather than on
// the first lookup.
const DcmDictionary& g_dictionaryAtLoad = dcmDictionary();
}  // namespace
