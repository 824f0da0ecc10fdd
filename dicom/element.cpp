#include "dicom/element.h"

#include <cstdlib>
#include <cstring>
#include <new>

DcmElement::DcmElement(DcmVR vr) : m_vr(vr) {}

DcmElement::DcmElement(DcmVR vr, const std::string& value) : m_vr(vr) {
    const size_t n = value.size();
    if (n == 0 || n >= DCM_UNDEFINED_LENGTH - 1) return;
    const uint32_t length = static_cast<uint32_t>(n + (n & 1));
    uint8_t* bytes = new (std::nothrow) uint8_t[length];
    if (bytes == nullptr) return;
    std::memcpy(bytes, value.data(), n);
    if (n & 1) bytes[n] = (vr == VR_UI || vr == VR_OB || vr == VR_UN) ? 0x00 : 0x20;
    m_data = bytes;
    m_length = length;
}

DcmElement::~DcmElement() {
    releaseValue();
    delete m_items;
}

void DcmElement::releaseValue() {
    if (m_ownership == OWN_HEAP) std::free(m_data); else delete[] m_data;
    m_data = nullptr;
    m_heapSize = 0;
}

DcmElement* DcmElement::newNumber(DcmVR vr, uint64_t bits, uint32_t width) {
    DcmElement* e = new (std::nothrow) DcmElement(vr);
    if (e == nullptr) return nullptr;
    uint8_t* bytes = new (std::nothrow) uint8_t[width];
    if (bytes == nullptr) {
        delete e;
        return nullptr;
    }
    for (uint32_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    e->setValue(vr, width, bytes);
    return e;
}

DcmElement* DcmElement::newUL(uint32_t v) { return newNumber(VR_UL, v, 4); }

void DcmElement::setValue(DcmVR vr, uint32_t length, uint8_t* data) {
    if (data != m_data) releaseValue();
    m_vr = vr;
    m_length = length;
    m_data = data;
}

void DcmElement::setHeapValue(DcmVR vr, uint32_t length, uint8_t* data, uint32_t heapSize) {
    if (data != m_data) releaseValue();
    m_vr = vr;
    m_length = length;
    m_data = data;
    m_ownership = OWN_HEAP;
    m_heapSize = heapSize;
}

void DcmElement::setSequence(DcmSequence* items) {
    if (items != m_items) delete m_items;
    m_vr = VR_SQ;
    m_length = DCM_UNDEFINED_LENGTH;
    m_items = items;
}

namespace {

enum Trim { TRIM_NONE, TRIM_BOTH, TRIM_TRAILING, TRIM_TRAILING_NULS };

struct TrimRule {
    DcmVR vr;
    Trim trim;
};

const TrimRule kTrimRules[] = {
    {VR_AE, TRIM_BOTH},     {VR_CS, TRIM_BOTH},     {VR_DS, TRIM_BOTH},     {VR_IS, TRIM_BOTH},
    {VR_LO, TRIM_BOTH},     {VR_SH, TRIM_BOTH},     {VR_DA, TRIM_TRAILING}, {VR_LT, TRIM_TRAILING},
    {VR_PN, TRIM_TRAILING}, {VR_ST, TRIM_TRAILING}, {VR_TM, TRIM_TRAILING}, {VR_UI, TRIM_TRAILING_NULS},
};

Trim trimFor(DcmVR vr) {
    for (const TrimRule& r : kTrimRules)
        if (r.vr == vr) return r.trim;
    return TRIM_NONE;
}

}  // namespace

std::string DcmElement::asString(DcmVR vr) const {
    // Encapsulated pixel data has no plain value; its heap block is records.
    if (m_length == 0 || m_data == nullptr || m_length == DCM_UNDEFINED_LENGTH) return std::string();
    const char* s = reinterpret_cast<const char*>(m_data);
    size_t begin = 0, end = m_length < heapSize() ? m_length : heapSize();
    switch (trimFor(vr)) {
    case TRIM_BOTH:
        while (begin < end && s[begin] == ' ') ++begin;
        while (end > begin && s[end - 1] == ' ') --end;
        break;
    case TRIM_TRAILING:
        while (end > begin && s[end - 1] == ' ') --end;
        break;
    case TRIM_TRAILING_NULS:
        while (end > begin && s[end - 1] == '\0') --end;
        break;
    case TRIM_NONE:
        break;
    }
    return std::string(s + begin, end - begin);
}

bool DcmElement::unit(uint32_t i, uint32_t width, uint64_t& bits) const {
    if (m_data == nullptr || m_length == DCM_UNDEFINED_LENGTH) return false;
    const uint64_t end = static_cast<uint64_t>(i) * width + width;
    if (end > m_length || end > heapSize()) return false;
    const uint8_t* p = m_data + (end - width);
    bits = 0;
    for (uint32_t k = 0; k < width; ++k) bits |= static_cast<uint64_t>(p[k]) << (8 * k);
    return true;
}

bool DcmElement::getU16(uint32_t i, uint16_t& out) const {
    uint64_t bits;
    if (!unit(i, 2, bits)) return false;
    out = static_cast<uint16_t>(bits);
    return true;
}

bool DcmElement::getU32(uint32_t i, uint32_t& out) const {
    uint64_t bits;
    if (!unit(i, 4, bits)) return false;
    out = static_cast<uint32_t>(bits);
    return true;
}

std::pair<DcmDataSet::iterator, bool> DcmDataSet::insert(DcmTag tag, const RefPtr<DcmElement>& element) {
    return m_elements.insert(Map::value_type(tag, element));
}

const DcmElement* DcmDataSet::get(DcmTag tag) const {
    const_iterator it = m_elements.find(tag);
    return it == m_elements.end() ? nullptr : it->second.get();
}

bool DcmDataSet::find(DcmTag tag, RefPtr<DcmElement>& out) const {
    const_iterator it = m_elements.find(tag);
    if (it == m_elements.end()) return false;
    out = it->second;
    return true;
}

bool DcmDataSet::getString(DcmTag tag, DcmVR vr, std::string& out) const {
    const DcmElement* e = get(tag);
    if (e == nullptr) return false;
    out = e->asString(vr);
    return true;
}

bool DcmDataSet::getUS(DcmTag tag, uint32_t i, uint16_t& out) const {
    const DcmElement* e = get(tag);
    return e != nullptr && e->getU16(i, out);
}

DcmSequence* DcmDataSet::getSequence(DcmTag tag) const {
    const DcmElement* e = get(tag);
    return e != nullptr ? e->items() : nullptr;
}

DcmDataSet::iterator DcmDataSet::add(DcmTag tag, DcmElement* element) {
    if (element == nullptr) return m_elements.end();
    return insert(tag, RefPtr<DcmElement>(element)).first;
}

DcmDataSet::iterator DcmDataSet::addString(DcmTag tag, DcmVR vr, const std::string& value) {
    return add(tag, new (std::nothrow) DcmElement(vr, value));
}
