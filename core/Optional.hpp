/*
 * Pairs a flag with a T that is stored in place, so T must be default-constructible and exists
 * even while the Optional is empty. Only value() checks the flag and throws; the dereference
 * operators leave that check to the caller.
 */
#pragma once
// The engine's optional value: {hasValue, value}. value() on an empty
// Optional throws std::bad_optional_access-derived BadOptionalAccess whose
// what() is "bad Optional access".

#include <optional>
#include <utility>

namespace pex {

struct BadOptionalAccess : std::bad_optional_access {
    const char* what() const noexcept override { return "bad Optional access"; }
};

struct NoneType {};
inline constexpr NoneType none{};

template <class T>
class Optional {
public:
    Optional() = default;
    Optional(NoneType) {}
    Optional(const T& v) : hasValue_(true), value_(v) {}
    Optional(T&& v) : hasValue_(true), value_(std::move(v)) {}

    bool has_value() const noexcept { return hasValue_; }
    explicit operator bool() const noexcept { return hasValue_; }
    T& value() {
        if (!hasValue_) throw BadOptionalAccess();
        return value_;
    }
    const T& value() const {
        if (!hasValue_) throw BadOptionalAccess();
        return value_;
    }
    T value_or(T fallback) const { return hasValue_ ? value_ : fallback; }
    // Unchecked: after reset() this yields a default T, not an error. Writing through it does not
    // set the flag.
    T& operator*() noexcept { return value_; }
    const T& operator*() const noexcept { return value_; }
    T* operator->() noexcept { return &value_; }
    const T* operator->() const noexcept { return &value_; }
    // Assigning T() drops what the old value held now, not when the Optional is destroyed.
    void reset() {
        hasValue_ = false;
        value_ = T();
    }
    Optional& operator=(NoneType) {
        reset();
        return *this;
    }
    bool operator==(const Optional& o) const {
        // Two empty Optionals are equal whatever their value_ holds.
        return hasValue_ == o.hasValue_ && (!hasValue_ || value_ == o.value_);
    }

private:
    bool hasValue_ = false;
    T value_{};
};

}  // namespace pex
