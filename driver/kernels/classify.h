// Classify kernels: the byte classes the block path works from, 64 bytes
// at a time, as bit masks (bit i stands for byte 64k+i of chunk k).
//
// The scalar kernel defines the result; the others must give the same on
// every input. Bits past n are 0, as if the text went on in zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "convert/convert.h"

namespace veldo {

struct ChunkMasks {
  std::uint64_t lead;         // is_lead_byte
  std::uint64_t convertible;  // 0x86 or 0x87: the leads of the two tables
  std::uint64_t lf;           // 0x0A
  std::uint64_t cr;           // 0x0D
};

constexpr bool is_convertible_lead(int c) { return c == 0x86 || c == 0x87; }

// Every lead of both tables is 0x86 or 0x87, and every trail is a trail
// byte: so a convertible lead starting a pair is all the block path needs
// to look up.
static_assert([] {
  for (const unsigned char* from : {box_from, sym_from}) {
    for (int i = 0; from[i] != 0; i += 2) {
      if (!is_convertible_lead(from[i]) || is_trail_byte(from[i + 1]) != 2) {
        return false;
      }
    }
  }
  return true;
}());

using ClassifyFunction = void (*)(const std::uint8_t* p, std::size_t n,
                                  ChunkMasks* chunks);

struct ClassifyKernel {
  const char* name;
  ClassifyFunction classify;
};

void classify_scalar(const std::uint8_t* p, std::size_t n, ChunkMasks* chunks);
#if VELDO_X86_KERNELS
void classify_sse2(const std::uint8_t* p, std::size_t n, ChunkMasks* chunks);
void classify_avx2(const std::uint8_t* p, std::size_t n, ChunkMasks* chunks);
#endif

// The loop of the vector kernels around their 64-byte step: whole chunks
// where they lie, the last part chunk from a copy padded with zero bytes.
template <void (*classify64)(const std::uint8_t*, ChunkMasks&)>
void classify_chunks(const std::uint8_t* p, std::size_t n, ChunkMasks* chunks) {
  std::size_t base = 0;
  for (; base + 64 <= n; base += 64) classify64(p + base, chunks[base / 64]);
  if (base < n) {
    std::uint8_t tail[64] = {};
    std::memcpy(tail, p + base, n - base);
    classify64(tail, chunks[base / 64]);
  }
}

// The kernels this processor can run, the scalar one first.
std::span<const ClassifyKernel> available_kernels();

// The fastest of them.
const ClassifyKernel& best_kernel();

}  // namespace veldo
