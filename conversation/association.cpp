#include "conversation/association.h"

#include "account/options.h"

#include <cstring>
#include <new>

namespace {

// Recording categories by abstract syntax: a prefix test takes in a whole
// family of SOP classes, an exact test one class only.
enum class UidTest { Prefix, Exact };
struct RecordingCategory {
    uint32_t bit;
    UidTest test;
    const char* uid;
};
const RecordingCategory kRecordingCategories[] = {
    {kRecordStorage, UidTest::Prefix, "1.2.840.10008.5.1.4.1.1."},
    {kRecordWorklist, UidTest::Exact, "1.2.840.10008.5.1.4.31"},
    {kRecordFilmPrint, UidTest::Prefix, "1.2.840.10008.5.1.1."},
    {kRecordQueryRetrieve, UidTest::Prefix, "1.2.840.10008.5.1.4.1.2."},
    {kRecordMpps, UidTest::Exact, "1.2.840.10008.3.1.2.3.3"},
    {kRecordStorageCommitment, UidTest::Exact, "1.2.840.10008.1.20.1"},
};

// The abstract syntax is the field's text, read in place.
bool selectedByCategory(uint32_t mask, const uint8_t* abstractSyntax, uint32_t length) {
    for (const RecordingCategory& c : kRecordingCategories) {
        if ((mask & c.bit) == 0) continue;
        const size_t uidLength = std::strlen(c.uid);
        const bool fits = c.test == UidTest::Exact ? length == uidLength : length >= uidLength;
        if (fits && std::memcmp(abstractSyntax, c.uid, uidLength) == 0) return true;
    }
    return false;
}

bool everyCategory(uint32_t mask) { return (mask & kRecordAll) == kRecordAll; }

}  // namespace

dcmAssociation* dcmAssociation::create() { return create(g_recordMask); }

dcmAssociation* dcmAssociation::create(uint32_t categoryMask) { return new (std::nothrow) dcmAssociation(categoryMask); }

dcmAssociation::dcmAssociation(uint32_t categoryMask)
    : m_categoryMask(categoryMask), m_recorded(everyCategory(categoryMask)) {}

dcmAssociation::~dcmAssociation() { closeAssociationLog(m_log.load()); }

dcmAssociation* dcmAssociation::hold() {
    m_holders.fetch_add(1, std::memory_order_relaxed);
    return this;
}

void dcmAssociation::release() {
    if (m_holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void dcmAssociation::decideAfresh() { m_recorded = everyCategory(m_categoryMask); }

void dcmAssociation::proposed(const uint8_t* abstractSyntax, uint32_t length) {
    if (!recorded() && selectedByCategory(m_categoryMask, abstractSyntax, length)) m_recorded = true;
}

bool dcmAssociation::openLog(std::string& callingTitle, std::string& calledTitle) {
    if (!recorded() || !g_autoSaveLog || m_log.load() != nullptr) return false;
    m_log = openAssociationLog(callingTitle, calledTitle);
    return true;
}

void dcmAssociation::closeLog() { closeAssociationLog(m_log.exchange(nullptr)); }

bool dcmAssociation::shortened() const { return g_simpleRecord != 0; }

void dcmAssociation::announce(Side side, uint32_t maximum) {
    m_maximum[side] = maximum;
    m_announced[side] = true;
    m_seen = true;
}

bool dcmAssociation::announcedMaximum(Side side, uint32_t& maximum) const {
    if (!m_announced[side].load(std::memory_order_relaxed)) return false;
    maximum = m_maximum[side].load(std::memory_order_relaxed);
    return true;
}
