// One row of a list reply, kept sorted by key. Thread: any that owns the row.
#include "service/DataRow.h"

#include <algorithm>

namespace qv {

namespace {
struct SKeyLess {
    bool operator()(const DataRow::value_type& item, std::string_view key) const { return item.first < key; }
};
}  // namespace

DataRow::DataRow(std::initializer_list<value_type> items) {
    m_items.reserve(items.size());
    for (const value_type& item : items) (*this)[item.first] = item.second;
}

std::string& DataRow::operator[](std::string_view key) {
    std::vector<value_type>::iterator at = std::lower_bound(m_items.begin(), m_items.end(), key, SKeyLess());
    if (at == m_items.end() || at->first != key) at = m_items.emplace(at, std::string(key), std::string());
    return at->second;
}

std::string& DataRow::Append(std::string_view key) {
    if (!m_items.empty() && !(m_items.back().first < key)) return (*this)[key];
    m_items.emplace_back(std::string(key), std::string());
    return m_items.back().second;
}

const std::string* DataRow::Find(std::string_view key) const {
    // A row has a handful of keys: a scan that compares lengths first beats a search.
    if (m_items.size() <= 12) {
        for (const value_type& item : m_items)
            if (item.first.size() == key.size() && item.first.compare(0, key.size(), key.data(), key.size()) == 0)
                return &item.second;
        return nullptr;
    }
    const_iterator at = std::lower_bound(m_items.begin(), m_items.end(), key, SKeyLess());
    return at == m_items.end() || at->first != key ? nullptr : &at->second;
}

}  // namespace qv
