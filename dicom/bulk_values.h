// Bulk values passing by: a data set's element headers followed as its bytes
// come, exactly as the decoder will read them, so that the bytes of a long
// value past its first ones need not be kept where nothing reads them whole.
//
//     DcmBulkValueWalker walker;
//     walker.start(ts, keptWhole);         // the message's first byte comes next
//     while (count > 0) {
//         bool keep;
//         const uint32_t n = walker.next(bytes, count, keep);
//         if (keep) ... queue n bytes ...;
//         bytes += n; count -= n;
//     }
//     decoder.passedValues(walker.passedValues(), walker.passedCount());
//
// Where the decoder's reading depends on more than the headers (an error
// status it will set, the end of the top-level data set), the walker stops and
// every later byte is kept. Encapsulated pixel data is kept whole.
#pragma once

#include <cstdint>
#include <vector>

#include "dicom/tag.h"
#include "dicom/transfer_syntax.h"

// A value of which only the first bytes were kept.
struct DcmPassedValue {
    uint32_t at;      // the message's bytes kept before the value's first one
    uint32_t length;  // the value's declared length
    uint32_t kept;    // its first bytes, kept
    uint32_t passed;  // bytes after those that came and were not kept
};

class DcmBulkValueWalker {
public:
    // Values longer than this pass by, all but their first kKeptPrefix bytes
    // (more than the dump prints, and whole units of every swapped VR).
    static constexpr uint32_t kPassAbove = 1024;
    static constexpr uint32_t kKeptPrefix = 256;

    // Tags of the top-level data set whose values are read whole by tag.
    typedef bool (*KeptWhole)(DcmTag tag);

    DcmBulkValueWalker() = default;
    DcmBulkValueWalker(const DcmBulkValueWalker&) = delete;
    DcmBulkValueWalker& operator=(const DcmBulkValueWalker&) = delete;

    // A data set in the syntax begins with the next byte; what was recorded
    // of an earlier one is forgotten.
    void start(DcmTransferSyntax ts, KeptWhole keptWhole);
    // Of the count (at least 1) bytes that come next, the length of the run
    // from the first whose bytes are all kept (keep true) or all passed by.
    uint32_t next(const uint8_t* bytes, uint32_t count, bool& keep);
    // Forgets the values noted; every byte is kept until the next start.
    void forget();

    const DcmPassedValue* passedValues() const { return m_passed.data(); }
    uint32_t passedCount() const { return static_cast<uint32_t>(m_passed.size()); }
    // The heap bytes the walker holds besides itself.
    uint64_t heldBytes() const { return m_passed.capacity() * sizeof(DcmPassedValue); }

private:
    enum class Field : uint8_t { Tag, ItemDelimiterLength, VrAndLength, LongLength, ItemHeader, FragmentHeader };
    enum class Kind : uint8_t { DataSet, Sequence, Fragments };
    struct Frame {
        Kind kind;
        bool ended;        // a delimiter (or trailing padding) ended it
        bool tableRead;    // Fragments: the offset table's header was read
        uint32_t limit;    // DataSet, Sequence: the length it was read with
        uint32_t consumed; // bytes read into it, as the decoder counts them
        uint32_t header;   // Sequence, Fragments: the bytes of its element's header
        DcmTag tag;        // Sequence, Fragments: its element's tag
    };
    // The top-level data set, an item and a sequence per level, and fragments.
    static constexpr uint32_t kMaxFrames = 2 * 64 + 2;

    void stop() { m_walking = false; }
    void want(Field field, uint32_t size);
    uint16_t u16(uint32_t at) const;
    uint32_t u32(uint32_t at) const;
    void field();
    void element(uint32_t length, uint32_t header);
    void value(uint32_t length, uint32_t header);
    bool push(Kind kind, uint32_t limit, uint32_t header);
    void elementRead(uint32_t bytes);
    void settle();

    bool m_walking = false;
    bool m_explicit = false;
    bool m_bigEndian = false;
    KeptWhole m_keptWhole = nullptr;
    uint64_t m_kept = 0;          // the message's bytes kept so far
    uint32_t m_keepLeft = 0;      // of the value being read, bytes still to keep
    uint32_t m_passLeft = 0;      // ... then bytes still to pass by
    bool m_finished = false;      // the top-level data set ends with the value being read
    Field m_field = Field::Tag;
    uint32_t m_want = 0;          // bytes of the field
    uint32_t m_have = 0;          // ... already in m_carry
    uint8_t m_carry[8] = {};
    DcmTag m_tag = 0;             // of the element whose header is being read
    DcmVR m_vr = 0;
    uint32_t m_depth = 0;         // frames open
    uint32_t m_sequences = 0;     // sequences open
    Frame m_frames[kMaxFrames] = {};
    std::vector<DcmPassedValue> m_passed;
};
