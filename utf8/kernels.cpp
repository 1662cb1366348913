#include <iterator>

#include "utf8/fast.h"

namespace veldo::utf8 {

namespace {

// Every code writer of this build with what it needs of the processor,
// slowest first.
struct Candidate {
  CodeKernel kernel;
  bool (*runs_here)();
};

constexpr Candidate candidates[] = {
    {{"scalar", run_chunks_scalar}, [] { return true; }},
#if VELDO_UTF8_AVX512
    {{"avx512", run_chunks_avx512},
     [] {
       return __builtin_cpu_supports("avx512f") &&
              __builtin_cpu_supports("avx512bw") &&
              __builtin_cpu_supports("avx512vbmi2") &&
              __builtin_cpu_supports("bmi2") &&
              __builtin_cpu_supports("popcnt");
     }},
#endif
};

struct Available {
  CodeKernel kernels[std::size(candidates)];
  std::size_t count = 0;
};

}  // namespace

std::span<const CodeKernel> code_kernels() {
  static const Available available = [] {
    Available a{};
#if VELDO_UTF8_AVX512
    __builtin_cpu_init();
#endif
    for (const Candidate& c : candidates) {
      if (c.runs_here()) a.kernels[a.count++] = c.kernel;
    }
    return a;
  }();
  return {available.kernels, available.count};
}

const CodeKernel& best_code_kernel() { return code_kernels().back(); }

}  // namespace veldo::utf8
