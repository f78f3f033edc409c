// An optional value kept on the heap that is copied with its owner, so that a
// class can keep a large, rarely present part behind one pointer and still
// take the compiler's copy, move and comparison. (A std::unique_ptr member
// would make the owner move-only.)
#pragma once

#include <memory>
#include <utility>

namespace dorvex {

template <typename T>
class Boxed {
  public:
    Boxed() = default;
    Boxed(const Boxed& other)
        : _value(other._value ? std::make_unique<T>(*other._value) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) *this = Boxed(other);
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    ~Boxed() = default;

    explicit operator bool() const { return _value != nullptr; }
    T& operator*() { return *_value; }
    const T& operator*() const { return *_value; }
    T* operator->() { return _value.get(); }
    const T* operator->() const { return _value.get(); }

    // The value, made first when there is none.
    T& get_or_make() {
        if (!_value) _value = std::make_unique<T>();
        return *_value;
    }
    void reset() { _value.reset(); }

    // Both empty, or both hold equal values.
    bool operator==(const Boxed& other) const {
        return _value && other._value ? *_value == *other._value : _value == other._value;
    }

  private:
    std::unique_ptr<T> _value;
};

}  // namespace dorvex
