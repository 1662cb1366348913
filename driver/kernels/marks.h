// Mark kernels: find the bytes the block path has to look at.
//
// A byte is marked when it is LF (0x0A), 0x1A, 0x86 or 0x87. Every other
// byte of a DOS text passes from input to output as it is, so the block
// path only stops at marked bytes. A kernel writes one mask per 64 bytes:
// bit i of masks[k] is set when byte 64k+i is marked; bits past n are 0.
// The scalar kernel defines the result; the others must give the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace veldo {

constexpr bool is_marked(std::uint8_t b) {
  return b == 0x0A || b == 0x1A || b == 0x86 || b == 0x87;
}

using MarkFunction = void (*)(const std::uint8_t* p, std::size_t n,
                              std::uint64_t* masks);

struct MarkKernel {
  const char* name;
  MarkFunction mark;
};

void mark_scalar(const std::uint8_t* p, std::size_t n, std::uint64_t* masks);
#if VELDO_X86_KERNELS
void mark_sse2(const std::uint8_t* p, std::size_t n, std::uint64_t* masks);
void mark_avx2(const std::uint8_t* p, std::size_t n, std::uint64_t* masks);
#endif

// The kernels this processor can run, the scalar one first.
std::span<const MarkKernel> available_kernels();

// The fastest of them.
const MarkKernel& best_kernel();

}  // namespace veldo
