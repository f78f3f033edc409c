// The entries of one index: a map from file name (raw bytes) to IndexEntry
// that keeps insertion order and finds a name in constant time. Entries never
// move once inserted, so references and pointers to them stay valid.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/index_entry.h"

namespace dorvex {

class IndexMap {
  public:
    using Item = std::pair<const std::string, IndexEntry>;
    using iterator = std::deque<Item>::iterator;
    using const_iterator = std::deque<Item>::const_iterator;

    IndexMap() = default;
    IndexMap(const IndexMap& other);
    IndexMap& operator=(const IndexMap& other);
    IndexMap(IndexMap&&) = default;
    IndexMap& operator=(IndexMap&&) = default;

    // Adds the name at the end, or replaces the entry of a name already
    // present, which keeps its place. Returns the entry as stored.
    IndexEntry& set(std::string name, IndexEntry entry);

    // The entry of a name, or nullptr.
    IndexEntry* find(std::string_view name);
    const IndexEntry* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    std::size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }

    // In insertion order.
    iterator begin() { return _items.begin(); }
    iterator end() { return _items.end(); }
    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }

    // The same names in the same order with equal entries.
    bool operator==(const IndexMap& other) const { return _items == other._items; }

  private:
    void _rebuild_positions();

    std::deque<Item> _items;
    // Views into the names held by _items, which a deque never moves.
    std::unordered_map<std::string_view, std::size_t> _positions;
};

}  // namespace dorvex
