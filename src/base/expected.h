// A small value-or-error type (std::expected arrives with C++23).
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace brisel {

// The error side of an Expected, made by unexpected() and taken by Expected's converting
// constructor to select the error alternative.
template <class E>
struct Unexpected {
  E error;
};
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  // Index 0 of the variant is the value and index 1 the error; has_value tests that index.
  Expected(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  // Accepts anything T can be built from, except another Expected, so a function can return a
  // convertible value without writing T(...).
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Expected>>>
  Expected(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  template <class G>
  Expected(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  // Accessors do not check: value() on an error, or error() on a value, makes std::get throw
  // std::bad_variant_access.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  // A default-built Expected<void, E> is a success; e_ is value-initialized and ignored until err_
  // is set.
  Expected() = default;
  template <class G>
  Expected(Unexpected<G> u) : err_(true), e_(std::move(u.error)) {}
  bool has_value() const { return !err_; }
  explicit operator bool() const { return has_value(); }
  E& error() & { return e_; }
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  bool err_ = false;
  // E must be default-constructible, since a success still holds one.
  E e_{};
};

}  // namespace brisel
