// Powers of ten: the integers 10^0 ... 10^19, for decimal digits, and the
// doubles nearest to 10^0 ... 10^308, used to scale decimal significands.
#pragma once

#include <array>
#include <cstdint>

namespace vespatil::json {

// Every power of ten below 2^64.
inline constexpr std::array<std::uint64_t, 20> integer_powers_of_ten = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& entry : powers) {
    entry = power;
    power *= 10;
  }
  return powers;
}();

inline constexpr int max_power_of_ten = 308;

// Decimal floating literals are rounded to the nearest double by the compiler,
// so each entry is exactly the double nearest to its power of ten.
#define VESPATIL_POWERS_OF_TEN_DECADE(tens)                                                  \
  1e##tens##0, 1e##tens##1, 1e##tens##2, 1e##tens##3, 1e##tens##4, 1e##tens##5, 1e##tens##6, \
      1e##tens##7, 1e##tens##8, 1e##tens##9

inline constexpr double powers_of_ten[max_power_of_ten + 1] = {
    VESPATIL_POWERS_OF_TEN_DECADE(0),
    VESPATIL_POWERS_OF_TEN_DECADE(1),
    VESPATIL_POWERS_OF_TEN_DECADE(2),
    VESPATIL_POWERS_OF_TEN_DECADE(3),
    VESPATIL_POWERS_OF_TEN_DECADE(4),
    VESPATIL_POWERS_OF_TEN_DECADE(5),
    VESPATIL_POWERS_OF_TEN_DECADE(6),
    VESPATIL_POWERS_OF_TEN_DECADE(7),
    VESPATIL_POWERS_OF_TEN_DECADE(8),
    VESPATIL_POWERS_OF_TEN_DECADE(9),
    VESPATIL_POWERS_OF_TEN_DECADE(10),
    VESPATIL_POWERS_OF_TEN_DECADE(11),
    VESPATIL_POWERS_OF_TEN_DECADE(12),
    VESPATIL_POWERS_OF_TEN_DECADE(13),
    VESPATIL_POWERS_OF_TEN_DECADE(14),
    VESPATIL_POWERS_OF_TEN_DECADE(15),
    VESPATIL_POWERS_OF_TEN_DECADE(16),
    VESPATIL_POWERS_OF_TEN_DECADE(17),
    VESPATIL_POWERS_OF_TEN_DECADE(18),
    VESPATIL_POWERS_OF_TEN_DECADE(19),
    VESPATIL_POWERS_OF_TEN_DECADE(20),
    VESPATIL_POWERS_OF_TEN_DECADE(21),
    VESPATIL_POWERS_OF_TEN_DECADE(22),
    VESPATIL_POWERS_OF_TEN_DECADE(23),
    VESPATIL_POWERS_OF_TEN_DECADE(24),
    VESPATIL_POWERS_OF_TEN_DECADE(25),
    VESPATIL_POWERS_OF_TEN_DECADE(26),
    VESPATIL_POWERS_OF_TEN_DECADE(27),
    VESPATIL_POWERS_OF_TEN_DECADE(28),
    VESPATIL_POWERS_OF_TEN_DECADE(29),
    1e300,
    1e301,
    1e302,
    1e303,
    1e304,
    1e305,
    1e306,
    1e307,
    1e308,
};

#undef VESPATIL_POWERS_OF_TEN_DECADE

}  // namespace vespatil::json
