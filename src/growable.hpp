// SPDX-License-Identifier: MIT
#pragma once
// Private to the two polls of the process table (src/linux/proclist.cpp
// and src/macos/proclist.cpp): nothing else includes it.

#include <cstddef>
#include <cstdlib>
#include <span>
#include <type_traits>

// Storage of the lists the polls return, kept from one poll to the next;
// it grows and never shrinks.
template <typename T>
class Growable {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // false: no memory for that many; what was there stays.
    [[nodiscard]] bool reserve(std::size_t count) {
        if (count <= capacity_) return true;
        void* grown = std::realloc(items_, count * sizeof(T));
        if (grown == nullptr) return false;
        items_ = static_cast<T*>(grown);
        capacity_ = count;
        return true;
    }
    [[nodiscard]] bool push(const T& item) {
        if (size_ == capacity_ && !reserve(capacity_ < 256 ? 256 : capacity_ * 2)) return false;
        items_[size_++] = item;
        return true;
    }
    void resize(std::size_t size) { size_ = size < capacity_ ? size : capacity_; }
    T* data() { return items_; }
    std::size_t capacity() const { return capacity_; }
    std::span<const T> items() const { return {items_, size_}; }

private:
    T* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};
