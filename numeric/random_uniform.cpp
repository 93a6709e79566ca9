#include "numeric/random_uniform.h"

#include <cmath>

namespace pulx {

void random_uniform(std::int32_t seed_in, std::int32_t& seed_out, float& value) {
  // Unsigned arithmetic wraps by definition; signed overflow would not.
  std::uint32_t product = static_cast<std::uint32_t>(seed_in) * 65539u;
  if (product & 0x80000000u) product += 0x80000000u;
  seed_out = static_cast<std::int32_t>(product);
  float v = static_cast<float>(static_cast<double>(product) * 0x1p-31);
  if (v >= 1.0f) v = std::nextafter(1.0f, 0.0f);
  value = v;
}

}  // namespace pulx
