// The built-in data dictionary: tag to VR and display name.
//
// Nine constant tables, each turned into an ordered map once when the plug-in
// loads. Groups 0000, 0002, 0004, 003A and 0070 have tables of their own; the
// repeating groups 50xx, 54xx and 60xx are looked up with the group's low byte
// cleared; every other tag goes to the general table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "dicom/tag.h"

struct DictEntry {
    DcmTag tag;
    DcmVR vr;
    const char* name;
};

class DcmDictionary {
public:
    enum Table {
        TABLE_COMMAND,
        TABLE_FILE_META,
        TABLE_DIRECTORY,
        TABLE_GENERAL,
        TABLE_CURVE,
        TABLE_OVERLAY,
        TABLE_WAVEFORM,
        TABLE_WAVEFORM_DATA,
        TABLE_PRESENTATION_STATE,
        TABLE_COUNT
    };

    DcmDictionary();
    DcmDictionary(const DcmDictionary&) = delete;
    DcmDictionary& operator=(const DcmDictionary&) = delete;

    // When the tag is known: writes its VR, and its name when name is not
    // null, and returns true. Otherwise returns false and writes nothing.
    bool lookup(DcmTag tag, DcmVR& vr, const char** name) const;

    // Number of rows in one table.
    size_t tableSize(Table table) const { return m_tables[table].size(); }
    // The constant rows of one table, in insertion order.
    static const DictEntry* rows(Table table, size_t& count);

private:
    struct Value {
        DcmVR vr;
        const char* name;
    };
    std::map<DcmTag, Value> m_tables[TABLE_COUNT];
};

// The one process-wide dictionary, built during static initialisation.
const DcmDictionary& dcmDictionary();
