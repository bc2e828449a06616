// The rule of each kind of named member, with its message: what a boolean,
// a text, an optional text and an optional integer accept, what null gives
// them, how a broken rule is kept until the read reports the first one in
// key order, and its message. (A repeated key cannot fail a read: in text
// the last repeat counts.)
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "json/arena.h"
#include "json/error.h"
#include "json/scanner.h"
#include "json/value.h"

namespace vespatil::filelist {

// A broken rule, kept as what its message needs: a read reports only the
// first in key order, and a later repeat of the key can still replace it.
// Trivially constructible, so that a table of them costs nothing until used.
struct RuleFailure {
  enum class Kind : std::uint8_t { none, invalid_type, invalid_value, invalid_length };
  Kind kind;
  json::JsonValue found;  // the value met (containers without their content)
  std::string_view expected;
  std::size_t count;  // for invalid_length

  static RuleFailure none() noexcept { return {Kind::none, {}, {}, 0}; }
  static RuleFailure type(json::JsonValue found, std::string_view expected) noexcept {
    return {Kind::invalid_type, found, expected, 0};
  }
  static RuleFailure value(json::JsonValue found, std::string_view expected) noexcept {
    return {Kind::invalid_value, found, expected, 0};
  }
  static RuleFailure length(std::size_t count, std::string_view expected) noexcept {
    return {Kind::invalid_length, {}, expected, count};
  }

  explicit operator bool() const noexcept { return kind != Kind::none; }

  // The message, from the texts of file_list_messages.h.
  json::JsonError to_error() const;
};

// Keeps the broken rules of an object's keys, one slot per key: a repeat of
// a key replaces what the earlier one left, and the first broken key in key
// order is the one reported.
template <std::size_t Keys>
class RuleFailures {
 public:
  void record(std::size_t key, bool kept, const RuleFailure& failure) noexcept {
    if (kept) {
      clear(key);
      return;
    }
    record(key, failure);
  }
  void clear(std::size_t key) noexcept { broken_ &= ~(std::uint32_t{1} << key); }
  // Out of line: every key's read records its outcome, and few break a rule.
  [[gnu::noinline]] void record(std::size_t key, const RuleFailure& failure) noexcept {
    if (key >= Keys) return;
    std::uint32_t bit = std::uint32_t{1} << key;
    if (failure) {
      std::memcpy(static_cast<void*>(&slots_[key * sizeof(RuleFailure)]), &failure,
                  sizeof(RuleFailure));
      broken_ |= bit;
    } else {
      broken_ &= ~bit;
    }
  }
  RuleFailure first() const noexcept {
    if (broken_ == 0) return RuleFailure::none();
    RuleFailure failure;
    std::memcpy(static_cast<void*>(&failure),
                &slots_[static_cast<std::size_t>(std::countr_zero(broken_)) * sizeof(RuleFailure)],
                sizeof(RuleFailure));
    return failure;
  }

 private:
  static_assert(Keys <= 32);
  static_assert(std::is_trivially_copyable_v<RuleFailure>);
  std::uint32_t broken_ = 0;
  // Raw room: only the slots of broken keys are ever written or read.
  alignas(RuleFailure) unsigned char slots_[Keys * sizeof(RuleFailure)];
};

// Reads member values at the scanner's cursor by the rule of their type.
// Each read is one out-of-line copy per type, so that the walk over an
// object, which calls them for every key, stays small.
class MemberRules {
 public:
  MemberRules(json::Scanner& scanner, json::Arena& arena) noexcept
      : scanner_(scanner), arena_(arena) {}

  // The value at the cursor, consumed, as much of it as a message describes.
  [[gnu::noinline]] json::JsonValue found(json::JsonKind kind);

  // False when the value breaks the rule, which failure() then holds; null,
  // where a kind takes it, leaves the member absent.
  bool read(bool& target);
  bool read(std::string_view& target);
  bool read(std::optional<std::string_view>& target);
  bool read(std::optional<std::int64_t>& target);

  bool broken(const RuleFailure& failure) noexcept {
    failure_ = failure;
    return false;
  }
  const RuleFailure& failure() const noexcept { return failure_; }

  json::Scanner& scanner() const noexcept { return scanner_; }
  json::Arena& arena() const noexcept { return arena_; }

 private:
  json::Scanner& scanner_;
  json::Arena& arena_;
  RuleFailure failure_;
};

}  // namespace vespatil::filelist
