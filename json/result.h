// A value or the JsonError that prevented it: errors travel as values.
#pragma once

#include <utility>
#include <variant>

#include "json/error.h"

namespace vespatil::json {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(JsonError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Each accessor requires the matching state.
  T& value() & noexcept { return *std::get_if<0>(&state_); }
  const T& value() const& noexcept { return *std::get_if<0>(&state_); }
  T&& value() && noexcept { return std::move(*std::get_if<0>(&state_)); }
  const JsonError& error() const& noexcept { return *std::get_if<1>(&state_); }
  JsonError&& error() && noexcept { return std::move(*std::get_if<1>(&state_)); }

 private:
  std::variant<T, JsonError> state_;
};

}  // namespace vespatil::json
