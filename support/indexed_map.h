// IndexedMap: an ordered map whose lookups go through a flat open-addressing
// index. A find touches one cell of an array and the entry itself instead of
// a path down the tree, which counts when the map holds tens of thousands of
// entries and every packet looks one up. Iteration stays in key order.
//
// The hash is the caller's: where keys come from the wire it must be keyed
// by a seed the input cannot know, or crafted keys could share one run of
// cells. Growing the index throws std::bad_alloc as the map's own nodes do;
// nothing is changed then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <utility>

template <class Key, class Value, class Hash>
class IndexedMap {
public:
    typedef std::map<Key, Value> Map;
    typedef typename Map::iterator iterator;
    typedef typename Map::value_type value_type;

    explicit IndexedMap(const Hash& hash = Hash()) : m_hash(hash) {}
    IndexedMap(const IndexedMap&) = delete;
    IndexedMap& operator=(const IndexedMap&) = delete;

    iterator begin() { return m_map.begin(); }
    iterator end() { return m_map.end(); }
    size_t size() const { return m_map.size(); }
    bool empty() const { return m_map.empty(); }

    iterator find(const Key& key) {
        if (m_capacity == 0) return m_map.end();
        const size_t hash = m_hash(key);
        for (size_t i = hash & (m_capacity - 1);; i = (i + 1) & (m_capacity - 1)) {
            const Cell& cell = m_cells[i];
            if (cell.state == kEmpty) return m_map.end();
            if (cell.state == kUsed && cell.hash == hash && same(cell.entry->first, key)) return cell.entry;
        }
    }

    std::pair<iterator, bool> emplace(const Key& key, Value value) {
        const iterator found = find(key);
        if (found != m_map.end()) return std::make_pair(found, false);
        if ((m_used + m_dead + 1) * 2 > m_capacity && !rebuild(capacityFor(m_used + 1))) throw std::bad_alloc();
        const std::pair<iterator, bool> made = m_map.emplace(key, std::move(value));
        place(made.first, m_hash(key));
        return made;
    }

    void erase(iterator entry) {
        const size_t hash = m_hash(entry->first);
        for (size_t i = hash & (m_capacity - 1), n = 0; n < m_capacity; i = (i + 1) & (m_capacity - 1), ++n) {
            Cell& cell = m_cells[i];
            if (cell.state == kUsed && cell.entry == entry) {
                cell.state = kDead;
                --m_used;
                ++m_dead;
                break;
            }
        }
        m_map.erase(entry);
        // Gives the room of a flood back once it has gone; kept as it is
        // when the smaller index cannot be had.
        if (m_capacity > kMinCapacity && m_used * 8 < m_capacity) rebuild(capacityFor(m_used));
    }

    void clear() {
        m_map.clear();
        m_cells.reset();
        m_capacity = m_used = m_dead = 0;
    }

private:
    enum : uint8_t { kEmpty, kUsed, kDead };
    struct Cell {
        size_t hash = 0;
        iterator entry;
        uint8_t state = kEmpty;
    };
    static constexpr size_t kMinCapacity = 16;

    static bool same(const Key& a, const Key& b) { return !(a < b) && !(b < a); }

    // Room for count entries at most a quarter full, so that entries may
    // come and go as long again before the next rebuild.
    static size_t capacityFor(size_t count) {
        size_t capacity = kMinCapacity;
        while (capacity < count * 4) capacity *= 2;
        return capacity;
    }

    void place(iterator entry, size_t hash) {
        for (size_t i = hash & (m_capacity - 1);; i = (i + 1) & (m_capacity - 1)) {
            Cell& cell = m_cells[i];
            if (cell.state == kUsed) continue;
            if (cell.state == kDead) --m_dead;
            cell.hash = hash;
            cell.entry = entry;
            cell.state = kUsed;
            ++m_used;
            return;
        }
    }

    // Moves the entries to an index of the capacity, from the old cells,
    // which keep each entry's hash: the tree is not walked.
    bool rebuild(size_t capacity) {
        std::unique_ptr<Cell[]> cells(new (std::nothrow) Cell[capacity]);
        if (!cells) return false;
        m_cells.swap(cells);
        const size_t old = m_capacity;
        m_capacity = capacity;
        m_used = m_dead = 0;
        for (size_t i = 0; i < old; ++i)
            if (cells[i].state == kUsed) place(cells[i].entry, cells[i].hash);
        return true;
    }

    Map m_map;
    Hash m_hash;
    std::unique_ptr<Cell[]> m_cells;
    size_t m_capacity = 0;  // a power of two, or 0
    size_t m_used = 0;
    size_t m_dead = 0;
};
