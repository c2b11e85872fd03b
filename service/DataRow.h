// One row of a list reply (events, states, identity, ...): its keys in key order, each once,
// with its value. A flat vector sorted by key: a row of a few keys costs one allocation (plus
// any key or value too long for the string's own buffer) instead of a tree node per key.
// Thread: any that owns the row.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

class DataRow {
public:
    typedef std::pair<std::string, std::string> value_type;
    typedef std::vector<value_type>::const_iterator const_iterator;
    typedef const_iterator iterator;

    DataRow() = default;
    // Key/value pairs in any order; a later value of a key replaces an earlier one.
    DataRow(std::initializer_list<value_type> items);
    template <class Iterator>
    DataRow(Iterator first, Iterator last) {
        for (; first != last; ++first) (*this)[first->first] = first->second;
    }

    // The value of key; an empty value is inserted in key order when the key is absent.
    std::string& operator[](std::string_view key);
    // The same, for keys given in ascending order (as a reader that sorted them does): one
    // comparison with the last key instead of a search.
    std::string& Append(std::string_view key);
    // The value of key, null when absent.
    const std::string* Find(std::string_view key) const;

    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    void clear() { m_items.clear(); }
    void reserve(size_t count) { m_items.reserve(count); }

    friend bool operator==(const DataRow& a, const DataRow& b) { return a.m_items == b.m_items; }

private:
    std::vector<value_type> m_items;  // ascending by key, keys unique
};

typedef std::vector<DataRow> DataRows;

}  // namespace qv
