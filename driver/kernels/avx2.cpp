// The AVX2 kernel: the byte classes 32 bytes at a time. BMI and BMI2 serve
// the shared loop's bit scans and shifts.
#define VELDO_KERNEL_TARGET "avx2,bmi,bmi2"
#include <immintrin.h>

#include "driver/kernels/chunk_loop.h"

VELDO_KERNEL_CODE_BEGIN
namespace veldo {

namespace {

struct Lanes32 {
  static constexpr std::size_t size = 32;
  __m256i v;

  static Lanes32 load(const std::uint8_t* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
  }
  static Lanes32 splat(int c) {
    return {_mm256_set1_epi8(static_cast<char>(c))};
  }
  Lanes32 operator-(Lanes32 b) const { return {_mm256_sub_epi8(v, b.v)}; }
  Lanes32 operator|(Lanes32 b) const { return {_mm256_or_si256(v, b.v)}; }
  static Lanes32 equal(Lanes32 a, Lanes32 b) {
    return {_mm256_cmpeq_epi8(a.v, b.v)};
  }
  static Lanes32 at_most(Lanes32 a, Lanes32 b) {
    return equal({_mm256_min_epu8(a.v, b.v)}, a);
  }
  static std::uint64_t bits(Lanes32 m) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(m.v));
  }
};

}  // namespace

VELDO_KERNEL(avx2, (filter_chunks<ClassesFromCrs<classify_by_lanes<Lanes32>>,
                                  insert64_by_copies>));

}  // namespace veldo
VELDO_KERNEL_CODE_END
