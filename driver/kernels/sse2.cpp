// The SSE2 kernel: the byte classes 16 bytes at a time.
#define VELDO_KERNEL_TARGET "sse2"
#include <emmintrin.h>

#include "driver/kernels/chunk_loop.h"

VELDO_KERNEL_CODE_BEGIN
namespace veldo {

namespace {

struct Lanes16 {
  static constexpr std::size_t size = 16;
  __m128i v;

  static Lanes16 load(const std::uint8_t* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
  }
  static Lanes16 splat(int c) { return {_mm_set1_epi8(static_cast<char>(c))}; }
  Lanes16 operator-(Lanes16 b) const { return {_mm_sub_epi8(v, b.v)}; }
  Lanes16 operator|(Lanes16 b) const { return {_mm_or_si128(v, b.v)}; }
  static Lanes16 equal(Lanes16 a, Lanes16 b) {
    return {_mm_cmpeq_epi8(a.v, b.v)};
  }
  static Lanes16 at_most(Lanes16 a, Lanes16 b) {
    return equal({_mm_min_epu8(a.v, b.v)}, a);
  }
  static std::uint64_t bits(Lanes16 m) {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(m.v));
  }
};

}  // namespace

VELDO_KERNEL(sse2, (filter_chunks<ClassesFromCrs<classify_by_lanes<Lanes16>>,
                                  insert64_by_copies>));

}  // namespace veldo
VELDO_KERNEL_CODE_END
