// The entries of one index: a map from file name (raw bytes) to IndexEntry
// that keeps insertion order and finds a name in constant time. Entries never
// move once inserted, so references and pointers to them stay valid. The
// names are kept in one arena of large blocks rather than one allocation
// each, which matters for directories of a million files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "core/index_entry.h"

namespace dorvex {

class IndexMap {
  public:
    // `first` points into the map's own arena and lives as long as the map.
    struct Item {
        std::string_view first;
        IndexEntry second;
        bool operator==(const Item&) const = default;
    };
    using iterator = std::deque<Item>::iterator;
    using const_iterator = std::deque<Item>::const_iterator;

    IndexMap() = default;
    IndexMap(const IndexMap& other);
    IndexMap(IndexMap&&) = default;
    IndexMap& operator=(IndexMap&&) = default;
    IndexMap& operator=(const IndexMap& other) { return *this = IndexMap(other); }

    // Adds the name at the end, or replaces the entry of a name already
    // present, which keeps its place. Returns the entry as stored.
    IndexEntry& set(std::string_view name, IndexEntry entry);

    // Room for n names without growing the table.
    void reserve(std::size_t n);

    // The entry of a name, or nullptr.
    IndexEntry* find(std::string_view name);
    const IndexEntry* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // find for names asked in about the map's own order (a directory listed
    // again in the order its index was written): the item at `cursor` is
    // tried before the table, and `cursor` moves past the item found.
    IndexEntry* find_near(std::string_view name, std::size_t& cursor);

    std::size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }

    // In insertion order. The names cannot be changed through an iterator.
    iterator begin() { return _items.begin(); }
    iterator end() { return _items.end(); }
    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }

    // The same names in the same order with equal entries.
    bool operator==(const IndexMap& other) const { return _items == other._items; }

  private:
    static std::uint32_t _hash(std::string_view name);
    // The slot holding the name, or the empty slot where it belongs.
    std::size_t _slot(std::string_view name, std::uint32_t hash) const;
    void _rehash(std::size_t slots);
    // A copy of the name in the arena.
    std::string_view _keep(std::string_view name);

    std::deque<Item> _items;
    // Open addressing with linear probing, at most half full: each slot is 0
    // (empty) or the name's 32-bit hash above its position in _items plus one.
    // A flat table keeps a lookup to about one cache miss.
    std::vector<std::uint64_t> _slots;
    // The names, back to back in blocks that never move.
    std::vector<std::unique_ptr<char[]>> _blocks;
    char* _free = nullptr;
    std::size_t _left = 0;
};

}  // namespace dorvex
