#include "core/index_map.h"

namespace dorvex {

IndexMap::IndexMap(const IndexMap& other) : _items(other._items) {
    _rebuild_positions();
}

IndexMap& IndexMap::operator=(const IndexMap& other) {
    if (this != &other) *this = IndexMap(other);
    return *this;
}

IndexEntry& IndexMap::set(std::string name, IndexEntry entry) {
    if (IndexEntry* existing = find(name)) return *existing = std::move(entry);
    Item& item = _items.emplace_back(std::move(name), std::move(entry));
    _positions.emplace(item.first, _items.size() - 1);
    return item.second;
}

IndexEntry* IndexMap::find(std::string_view name) {
    const auto it = _positions.find(name);
    return it == _positions.end() ? nullptr : &_items[it->second].second;
}

const IndexEntry* IndexMap::find(std::string_view name) const {
    const auto it = _positions.find(name);
    return it == _positions.end() ? nullptr : &_items[it->second].second;
}

void IndexMap::_rebuild_positions() {
    _positions.clear();
    _positions.reserve(_items.size());
    for (std::size_t i = 0; i < _items.size(); ++i) _positions.emplace(_items[i].first, i);
}

}  // namespace dorvex
