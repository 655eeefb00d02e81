// A growable array with the platform's accessor names.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace pontrel {

// Holds its items by value; only const access is offered, so the contents change only through
// add() and clear().
template <typename T>
class Vector {
public:
    size_t size() const { return items_.size(); }
    // No bounds check: an index at or past size() is undefined.
    const T& operator[](size_t index) const { return items_[index]; }
    void add(T item) { items_.push_back(std::move(item)); }
    void clear() { items_.clear(); }

    typename std::vector<T>::const_iterator begin() const { return items_.begin(); }
    typename std::vector<T>::const_iterator end() const { return items_.end(); }

private:
    std::vector<T> items_;
};

}  // namespace pontrel
