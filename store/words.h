// 32-bit words as the project store keeps them: each word holds either an
// IEEE single real or a two's-complement integer, and lists mix both.
// WordArray is a 1-based array of such words with an integer view (i) and
// a real view (r); copying words never converts them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pulx {

static_assert(std::endian::native == std::endian::little,
              "the project store keeps 32-bit little-endian words and copies them as they are");
static_assert(sizeof(float) == 4 && sizeof(std::int32_t) == 4);

inline float word_to_real(std::int32_t w) { return std::bit_cast<float>(w); }
inline std::int32_t real_to_word(float r) { return std::bit_cast<std::int32_t>(r); }

// A count or index kept as a real in a list head, as an integer: a word
// that is not finite or lies beyond +-2e9 gives kBadWord, which every
// range check of a loader refuses (a cast of such a real is undefined).
inline constexpr int kBadWord = -2147483647 - 1;
inline int real_to_count(float v) {
  return (v >= -2.0e9f && v <= 2.0e9f) ? static_cast<int>(v) : kBadWord;
}

// A real seen through a word of an integer array.
class RealRef {
 public:
  explicit RealRef(std::int32_t* p) : p_(p) {}
  operator float() const { return word_to_real(*p_); }
  RealRef& operator=(float v) {
    *p_ = real_to_word(v);
    return *this;
  }
  RealRef& operator=(const RealRef& o) { return *this = static_cast<float>(o); }
  RealRef& operator+=(float v) { return *this = static_cast<float>(*this) + v; }
  RealRef& operator-=(float v) { return *this = static_cast<float>(*this) - v; }
  RealRef& operator*=(float v) { return *this = static_cast<float>(*this) * v; }
  RealRef& operator/=(float v) { return *this = static_cast<float>(*this) / v; }

 private:
  std::int32_t* p_;
};

// A real pointer that may alias the integer words (for callers that run a
// numeric kernel over a stretch of a word array).
using aliased_real = float __attribute__((may_alias));

class WordArray {
 public:
  explicit WordArray(std::size_t n = 0) : w_(n + 1, 0) {}

  // Number of words (indices 1..size()).
  std::size_t size() const { return w_.size() - 1; }
  bool holds(long long first, long long n) const {
    return first >= 1 && n >= 0 && first + n - 1 <= static_cast<long long>(size());
  }
  // Grows to at least n words; new words are zero.  Never shrinks.
  void reserve_words(std::size_t n) {
    if (n > size()) w_.resize(n + 1, 0);
  }
  // Back to n zero words.
  void reset(std::size_t n) { w_.assign(n + 1, 0); }

  std::int32_t& i(std::size_t k) { return w_[k]; }
  std::int32_t i(std::size_t k) const { return w_[k]; }
  RealRef r(std::size_t k) { return RealRef(&w_[k]); }
  float r(std::size_t k) const { return word_to_real(w_[k]); }

  // Pointer to word k (1-based) and its real view.
  std::int32_t* at(std::size_t k) { return w_.data() + k; }
  const std::int32_t* at(std::size_t k) const { return w_.data() + k; }
  aliased_real* reals(std::size_t k) { return reinterpret_cast<aliased_real*>(w_.data() + k); }

 private:
  std::vector<std::int32_t> w_;  // element 0 unused: indices are 1-based
};

}  // namespace pulx
