// The attributes the Basic Application Level Confidentiality Profile protects,
// as a table of data, and what the options it names change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dicom/tag.h"

namespace anon {

// The profile's action codes; where it gives a choice (X/Z, Z/D, X/Z/D ...)
// the code here is the first of them, a removal being a blank of the same
// length, which this tool must keep.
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
    // The bits of an element's tag that must equal tag's: all of them, or
    // fewer for the repeating groups (50xx,xxxx), (60xx,eeee) and the
    // private (odd) groups.
    DcmTag mask;
    Action action;
    // Kept as it came under --retain-uids (the Retain UIDs Option says K).
    bool retainUid;
    // Kept as it came under --retain-dates (the Retain Longitudinal Temporal
    // Information with Full Dates Option says K).
    bool retainDate;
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

// The row of a tag: its own, else the first masked row it matches; null for
// a tag the profile does not name.
const ProfileRow* profileRow(DcmTag tag);
// Every row, in the order of the table.
const ProfileRow* profileRows(size_t& count);

}  // namespace anon
