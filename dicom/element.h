// Data elements, data sets and sequences held in memory.
//
// A data set maps tags, in ascending order, to counted handles of elements;
// one element may sit in several data sets. A sequence element owns its
// DcmSequence, whose items are counted handles of data sets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dicom/refptr.h"
#include "dicom/tag.h"

class DcmSequence;

class DcmElement {
public:
    enum Ownership : int32_t {
        OWN_ARRAY = 0,  // released with delete[]
        OWN_HEAP = 1,   // resizable heap block (malloc/realloc), released with free
    };

    explicit DcmElement(DcmVR vr);
    // Copies the string's bytes (0x00 allowed); an odd length gets one padding
    // byte: 0x00 for UI, OB and UN, a space otherwise.
    DcmElement(DcmVR vr, const std::string& value);
    ~DcmElement();
    DcmElement(const DcmElement&) = delete;
    DcmElement& operator=(const DcmElement&) = delete;

    // A UL element of one value; null when memory runs out.
    static DcmElement* newUL(uint32_t v);

    // The element takes over data (allocated with new[]); a previous value is
    // released.
    void setValue(DcmVR vr, uint32_t length, uint8_t* data);
    // The same for a block from malloc/realloc. heapSize is the number of bytes
    // of the block that are valid, needed where length is undefined.
    void setHeapValue(DcmVR vr, uint32_t length, uint8_t* data, uint32_t heapSize);
    // vr SQ, undefined length, takes the sequence over.
    void setSequence(DcmSequence* items);

    DcmVR vr() const { return m_vr; }
    uint32_t length() const { return m_length; }
    const uint8_t* data() const { return m_data; }
    uint8_t* data() { return m_data; }
    DcmSequence* items() const { return m_items; }
    int32_t ownership() const { return m_ownership; }
    // Valid bytes of a heap block: the fragment records of encapsulated pixel
    // data, or the first bytes of a value whose rest was not kept (length stays
    // the declared one); for other values the same as length.
    uint32_t heapSize() const { return m_ownership == OWN_HEAP ? m_heapSize : m_length; }

    // The value as text (the bytes held), trimmed as the given VR asks (the
    // element's own VR is not consulted).
    std::string asString(DcmVR vr) const;

    // Reads of the i-th unit of a little-endian value; false when the unit
    // lies outside the bytes held.
    bool getU16(uint32_t i, uint16_t& out) const;
    bool getU32(uint32_t i, uint32_t& out) const;

private:
    static DcmElement* newNumber(DcmVR vr, uint64_t bits, uint32_t width);
    void releaseValue();
    bool unit(uint32_t i, uint32_t width, uint64_t& bits) const;

    DcmVR m_vr;
    uint32_t m_length = 0;
    uint8_t* m_data = nullptr;
    DcmSequence* m_items = nullptr;
    int32_t m_ownership = OWN_ARRAY;
    uint32_t m_heapSize = 0;
};

class DcmDataSet {
public:
    typedef std::map<DcmTag, RefPtr<DcmElement>> Map;
    typedef Map::iterator iterator;
    typedef Map::const_iterator const_iterator;

    DcmDataSet() = default;
    DcmDataSet(const DcmDataSet&) = delete;
    DcmDataSet& operator=(const DcmDataSet&) = delete;

    // Adds under tag; a tag already present keeps its element and the new
    // handle is discarded.
    std::pair<iterator, bool> insert(DcmTag tag, const RefPtr<DcmElement>& element);
    // When present, out shares the element; out untouched otherwise.
    bool find(DcmTag tag, RefPtr<DcmElement>& out) const;
    const DcmElement* get(DcmTag tag) const;

    bool getString(DcmTag tag, DcmVR vr, std::string& out) const;
    bool getUS(DcmTag tag, uint32_t i, uint16_t& out) const;
    // The items of a sequence element; null when absent or not a sequence.
    DcmSequence* getSequence(DcmTag tag) const;

    iterator addString(DcmTag tag, DcmVR vr, const std::string& value);

    iterator begin() { return m_elements.begin(); }
    iterator end() { return m_elements.end(); }
    const_iterator begin() const { return m_elements.begin(); }
    const_iterator end() const { return m_elements.end(); }
    size_t size() const { return m_elements.size(); }
    bool empty() const { return m_elements.empty(); }
    void clear() { m_elements.clear(); }

private:
    iterator add(DcmTag tag, DcmElement* element);

    Map m_elements;
};

class DcmSequence {
public:
    typedef std::vector<RefPtr<DcmDataSet>> Items;

    DcmSequence() = default;
    DcmSequence(const DcmSequence&) = delete;
    DcmSequence& operator=(const DcmSequence&) = delete;

    void append(const RefPtr<DcmDataSet>& item) { m_items.push_back(item); }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const RefPtr<DcmDataSet>& operator[](size_t i) const { return m_items[i]; }
    Items::const_iterator begin() const { return m_items.begin(); }
    Items::const_iterator end() const { return m_items.end(); }

private:
    Items m_items;
};
