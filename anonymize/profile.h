// The attributes the Basic Application Level Confidentiality Profile protects,
// as a table of data, and what the options it names change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dicom/tag.h"

namespace anon {

// The profile's action codes; where it gives a choice (X/Z, Z/D, X/Z/D ...)
// the code here is the first of them that keeps the value's length, which
// this tool must.
enum class Action : uint8_t {
    Keep,    // K
    Dummy,   // D: a non-empty value of the VR
    Zero,    // Z: empty, or a dummy value
    Remove,  // X: here blanked to the same length
    Uid,     // U: a new UID, the same one for every copy of the old
    KeepSeq, // X/Z/U*: a sequence whose items are cleaned attribute by attribute
};

struct ProfileRow {
    DcmTag tag;
    Action action;
    // Clean Descriptors Option: the free text is kept, cleaned of every
    // identifying value found in the capture.
    bool descriptor;
    // An identifier replaced by a consistent pseudonym rather than blanked,
    // so the sender can tell the vendor's answer apart (IDs, accession numbers).
    bool pseudonym;
};

struct Options {
    bool retainUids = false;
    bool retainDates = false;
    bool cleanDescriptors = false;
};

// The row of a tag (the repeating groups 50xx and 60xx by their first one);
// null for a tag the profile does not name.
const ProfileRow* profileRow(DcmTag tag);
// Every row, in the order of the table.
const ProfileRow* profileRows(size_t& count);

}  // namespace anon
