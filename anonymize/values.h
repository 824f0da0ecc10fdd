// Same-length replacements of one value by its VR: pseudonyms, shifted
// dates, new UIDs, blanks. Each keeps the value's padding and its VM
// separators, so nothing after it moves and it still reads as its VR.
#pragma once

#include <map>
#include <string>

#include "anonymize/keyed.h"
#include "dicom/tag.h"

namespace anon {

class Values {
public:
    Values(const Keyed& keyed, int dateShift) : m_keyed(keyed), m_shift(dateShift) {}

    std::string uid(const std::string& value);
    std::string pseudonym(const std::string& value, bool name);
    std::string aeTitle(const std::string& value);
    std::string dates(const std::string& value, DcmVR vr);
    // Spaces for text, NULs for a UID, zeros for binary values.
    static std::string blank(const std::string& value, DcmVR vr);
    // The text with every identifying token met so far written over with X.
    std::string clean(const std::string& value) const;
    // A removed or replaced value's words, to be cleaned out of descriptors.
    void noteIdentifying(const std::string& value);

    int dateShift() const { return m_shift; }
    const std::map<std::string, std::string>& uids() const { return m_uids; }
    const std::map<std::string, std::string>& pseudonyms() const { return m_pseudonyms; }
    const std::map<std::string, std::string>& aeTitles() const { return m_aeTitles; }

private:
    const Keyed& m_keyed;
    int m_shift;
    std::map<std::string, std::string> m_uids, m_pseudonyms, m_aeTitles;
    std::map<std::string, bool> m_tokens;
};

// Whether the VR's values are text (blanked with spaces).
bool textVR(DcmVR vr);

}  // namespace anon
