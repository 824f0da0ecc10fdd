#include "dicom/bulk_values.h"

#include "dicom/codec.h"
#include "support/wire.h"

#include <cstring>
#include <new>

void DcmBulkValueWalker::start(DcmTransferSyntax ts, KeptWhole keptWhole) {
    m_walking = true;
    m_explicit = tsExplicit(ts);
    m_bigEndian = tsByteOrder(ts) != 1;
    m_keptWhole = keptWhole;
    m_kept = 0;
    m_keepLeft = m_passLeft = 0;
    m_finished = false;
    m_depth = m_sequences = 0;
    m_passed.clear();
    m_tag = 0;
    push(Kind::DataSet, DCM_UNDEFINED_LENGTH, 0);
    want(Field::Tag, 4);
}

void DcmBulkValueWalker::forget() {
    m_walking = false;
    m_passed.clear();
}

uint32_t DcmBulkValueWalker::next(const uint8_t* bytes, uint32_t count, bool& keep) {
    keep = true;
    if (!m_walking) return count;
    if (m_keepLeft == 0 && m_passLeft != 0) {
        const uint32_t take = count < m_passLeft ? count : m_passLeft;
        m_passLeft -= take;
        m_passed.back().passed += take;
        if (m_passLeft == 0 && m_finished) stop();
        keep = false;
        return take;
    }
    uint32_t done = 0;
    while (done < count && m_walking) {
        if (m_keepLeft != 0) {
            const uint32_t take = count - done < m_keepLeft ? count - done : m_keepLeft;
            m_keepLeft -= take;
            done += take;
            m_kept += take;
            if (m_keepLeft == 0 && m_passLeft == 0 && m_finished) stop();
            continue;
        }
        if (m_passLeft != 0) return done;
        const uint32_t take = count - done < m_want - m_have ? count - done : m_want - m_have;
        std::memcpy(m_carry + m_have, bytes + done, take);
        m_have += take;
        done += take;
        m_kept += take;
        if (m_have == m_want) field();
    }
    return m_walking ? done : count;
}

void DcmBulkValueWalker::want(Field field, uint32_t size) {
    m_field = field;
    m_want = size;
    m_have = 0;
}

uint16_t DcmBulkValueWalker::u16(uint32_t at) const {
    const uint8_t* p = m_carry + at;
    return m_bigEndian ? readBE16(p) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t DcmBulkValueWalker::u32(uint32_t at) const {
    if (m_bigEndian) return readBE32(m_carry + at);
    return static_cast<uint32_t>(u16(at + 2)) << 16 | u16(at);
}

// A header field has come whole: what the decoder does with it.
void DcmBulkValueWalker::field() {
    switch (m_field) {
    case Field::Tag:
        m_tag = dcmTag(u16(0), u16(2));
        m_vr = VR_UN;
        // An item or sequence delimiter here is an error the decoder stops at.
        if (m_tag == TAG_ITEM || m_tag == TAG_SEQUENCE_DELIMITATION) return stop();
        if (m_tag == TAG_ITEM_DELIMITATION) return want(Field::ItemDelimiterLength, 4);
        if (m_explicit && dcmGroup(m_tag) != 0x0000) return want(Field::VrAndLength, 4);
        return want(Field::LongLength, 4);
    case Field::ItemDelimiterLength:
        return elementRead(8);
    case Field::VrAndLength:
        m_vr = dcmVR(static_cast<char>(m_carry[0]), static_cast<char>(m_carry[1]));
        if (dcmLongLengthVR(m_vr)) return want(Field::LongLength, 4);
        return element(u16(2), 8);
    case Field::LongLength:
        return element(u32(0), m_explicit && dcmGroup(m_tag) != 0x0000 ? 12 : 8);
    case Field::ItemHeader: {
        const DcmTag tag = dcmTag(u16(0), u16(2));
        const uint32_t length = u32(4);
        Frame& sequence = m_frames[m_depth - 1];
        sequence.consumed += 8;
        if (tag != TAG_ITEM) {
            if (tag != TAG_SEQUENCE_DELIMITATION || length != 0) return stop();
            sequence.ended = true;
            return settle();
        }
        if (push(Kind::DataSet, length, 0)) settle();
        return;
    }
    case Field::FragmentHeader: {
        const DcmTag tag = dcmTag(u16(0), u16(2));
        const uint32_t length = u32(4);
        Frame& fragments = m_frames[m_depth - 1];
        // The first item is the offset table, whatever its tag.
        if (fragments.tableRead && tag == TAG_SEQUENCE_DELIMITATION) {
            fragments.consumed += 8;
            fragments.ended = true;
            return settle();
        }
        fragments.tableRead = true;
        fragments.consumed += 8 + length;
        m_keepLeft = length;
        return settle();
    }
    }
}

// An element's header has been read: its value (or items, or fragments) follow.
void DcmBulkValueWalker::element(uint32_t length, uint32_t header) {
    if (length >= 0x80000000 && length != DCM_UNDEFINED_LENGTH) return stop();
    const DcmVR vr = !m_explicit && dcmGroup(m_tag) != 0x0000 ? dcmImplicitVR(m_tag) : m_vr;
    if (length == 0) return elementRead(header);
    if (length == DCM_UNDEFINED_LENGTH && m_tag == TAG_PIXEL_DATA) {
        if (push(Kind::Fragments, 0, header)) settle();
        return;
    }
    if (length == DCM_UNDEFINED_LENGTH || vr == VR_SQ) {
        if (m_sequences >= DCM_MAX_SEQUENCE_DEPTH) return stop();
        if (!push(Kind::Sequence, length, header)) return;
        ++m_sequences;
        return settle();
    }
    value(length, header);
}

void DcmBulkValueWalker::value(uint32_t length, uint32_t header) {
    m_keepLeft = length;
    const bool readWhole = m_depth == 1 && m_keptWhole != nullptr && m_keptWhole(m_tag);
    if (length > kPassAbove && m_kept <= UINT32_MAX && !readWhole) {
        try {
            m_passed.push_back(DcmPassedValue{static_cast<uint32_t>(m_kept), length, kKeptPrefix, 0});
            m_keepLeft = kKeptPrefix;
            m_passLeft = length - kKeptPrefix;
        } catch (const std::bad_alloc&) {
            // No room to note it: the value is kept whole.
        }
    }
    elementRead(header + length);
}

bool DcmBulkValueWalker::push(Kind kind, uint32_t limit, uint32_t header) {
    if (m_depth == kMaxFrames) {
        stop();
        return false;
    }
    m_frames[m_depth++] = Frame{kind, false, false, limit, 0, header, m_tag};
    return true;
}

// An element of the data set being read has been counted whole.
void DcmBulkValueWalker::elementRead(uint32_t bytes) {
    Frame& dataSet = m_frames[m_depth - 1];
    dataSet.consumed += bytes;
    if (m_tag == TAG_TRAILING_PADDING || m_tag == TAG_ITEM_DELIMITATION) dataSet.ended = true;
    settle();
}

// Closes what the bytes read so far have ended, as the decoder's loops do,
// then asks for the next header; once the top-level data set has ended
// nothing more is read, and the walk stops after the value being read.
void DcmBulkValueWalker::settle() {
    for (;;) {
        if (m_depth == 0) {
            if (m_keepLeft == 0 && m_passLeft == 0) stop();
            else m_finished = true;
            return;
        }
        const Frame& open = m_frames[m_depth - 1];
        if (!open.ended && (open.kind == Kind::Fragments || open.consumed < open.limit)) {
            if (open.kind == Kind::DataSet) want(Field::Tag, 4);
            else want(open.kind == Kind::Sequence ? Field::ItemHeader : Field::FragmentHeader, 8);
            return;
        }
        const Frame closed = open;
        --m_depth;
        if (closed.kind == Kind::Sequence) --m_sequences;
        if (m_depth == 0) continue;
        Frame& parent = m_frames[m_depth - 1];
        if (closed.kind == Kind::DataSet) {
            parent.consumed += closed.consumed;  // an item of the sequence
            continue;
        }
        parent.consumed += closed.header + closed.consumed;
        if (closed.tag == TAG_TRAILING_PADDING) parent.ended = true;
    }
}
