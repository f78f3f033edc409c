/*
 * Implements IndexMap as two parts. A deque holds the items in insertion order. A flat table of
 * 64-bit slots maps each name to its item, with the name's 32-bit hash in the top half and its
 * position plus one in the bottom half. Every lookup and insert goes through the linear probe in
 * _slot. set grows the table through _rehash before it would pass half full, and copies each new
 * name into the arena through _keep, so stored names never move.
 */
#include "core/index_map.h"

#include <cstring>
#include <functional>

namespace dorvex {

namespace {

// Names of one arena block; a longer name gets a block of its own.
constexpr std::size_t BLOCK = 64 * 1024;

}  // namespace

// Each item is inserted again, so the copy's names point into its own arena and not into the other
// map's.
IndexMap::IndexMap(const IndexMap& other) {
    reserve(other.size());
    for (const Item& item : other._items) set(item.first, item.second);
}

IndexEntry& IndexMap::set(std::string_view name, IndexEntry entry) {
    // Growing before the insert keeps the table at most half full, which also ensures _slot always
    // reaches an empty slot. With 16 slots, the ninth name gives 2*9=18 > 16, and the table
    // doubles to 32.
    if (2 * (_items.size() + 1) > _slots.size()) _rehash(_slots.empty() ? 16 : 2 * _slots.size());
    const std::uint32_t hash = _hash(name);
    const std::size_t slot = _slot(name, hash);
    if (_slots[slot] != 0) {
        IndexEntry& existing = _items[(_slots[slot] & 0xFFFFFFFF) - 1].second;
        return existing = std::move(entry);
    }
    _items.push_back(Item{_keep(name), std::move(entry)});
    // Storing the size after push_back, which is the index plus one, keeps 0 free to mean an empty
    // slot.
    _slots[slot] = (std::uint64_t{hash} << 32) | _items.size();
    return _items.back().second;
}

void IndexMap::reserve(std::size_t n) {
    std::size_t slots = 16;
    while (slots < 2 * n) slots *= 2;
    if (slots > _slots.size()) _rehash(slots);
}

IndexEntry* IndexMap::find(std::string_view name) {
    if (_slots.empty()) return nullptr;
    const std::uint64_t s = _slots[_slot(name, _hash(name))];
    return s == 0 ? nullptr : &_items[(s & 0xFFFFFFFF) - 1].second;
}

IndexEntry* IndexMap::find_near(std::string_view name, std::size_t& cursor) {
    if (cursor < _items.size() && _items[cursor].first == name) return &_items[cursor++].second;
    if (_slots.empty()) return nullptr;
    const std::uint64_t s = _slots[_slot(name, _hash(name))];
    if (s == 0) return nullptr;
    cursor = s & 0xFFFFFFFF;  // the position after the one found
    return &_items[cursor - 1].second;
}

const IndexEntry* IndexMap::find(std::string_view name) const {
    return const_cast<IndexMap*>(this)->find(name);
}

std::uint32_t IndexMap::_hash(std::string_view name) {
    const std::uint64_t h = std::hash<std::string_view>()(name);
    // Folds the 64-bit hash into the 32 bits a slot has room for.
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::size_t IndexMap::_slot(std::string_view name, std::uint32_t hash) const {
    const std::size_t mask = _slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t s = _slots[i];
        if (s == 0) return i;
        // The hashes are compared first, so the names are compared only on a likely match.
        if ((s >> 32) == hash && _items[(s & 0xFFFFFFFF) - 1].first == name) return i;
    }
}

void IndexMap::_rehash(std::size_t slots) {
    std::vector<std::uint64_t> old(slots, 0);
    old.swap(_slots);
    const std::size_t mask = slots - 1;
    for (const std::uint64_t s : old) {
        if (s == 0) continue;
        // Slots move over by their stored hash alone, with no name compared, because each name
        // occupies exactly one slot.
        std::size_t i = (s >> 32) & mask;
        while (_slots[i] != 0) i = (i + 1) & mask;
        _slots[i] = s;
    }
}

std::string_view IndexMap::_keep(std::string_view name) {
    if (name.empty()) return {};
    if (name.size() > BLOCK / 4) {
        // A block of its own, so that the current block's room is not lost.
        _blocks.push_back(std::make_unique_for_overwrite<char[]>(name.size()));
        std::memcpy(_blocks.back().get(), name.data(), name.size());
        return {_blocks.back().get(), name.size()};
    }
    // The rest of the current block is given up. Only names of at most 16384 bytes reach this
    // line, so one such switch loses less than a quarter block.
    if (name.size() > _left) {
        _blocks.push_back(std::make_unique_for_overwrite<char[]>(BLOCK));
        _free = _blocks.back().get();
        _left = BLOCK;
    }
    std::memcpy(_free, name.data(), name.size());
    const std::string_view kept(_free, name.size());
    _free += name.size();
    _left -= name.size();
    return kept;
}

}  // namespace dorvex
