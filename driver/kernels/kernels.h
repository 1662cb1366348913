// Block kernels: the part of the block path that touches every byte.
//
// A kernel goes through a block 64 bytes at a time: it sorts the bytes
// into classes as bit masks (bit i stands for byte 64k+i of chunk k),
// pairs lead bytes with their partners, converts the codes of the two
// tables in place and, from the first LF with no CR before it on, copies
// the text out with a CR put before each such LF.
//
// What the output must be is defined by the byte loop (driver/filter.h);
// driver/block_filter.cpp tells why the block path over raw bytes gives
// the same. Every kernel is tested against the byte loop, and each vector
// kernel against the portable one, on the same inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/convert.h"
#include "driver/kernels/instruction_sets.h"

namespace veldo {

// What the text before a block tells about its first byte.
struct TextCarry {
  bool starts_on_partner = false;  // it is the partner of the byte before
  bool starts_after_cr = false;    // the byte before it is a CR
};

// Where a block's text ended up.
struct FilteredBlock {
  bool copied;         // in out, with CRs put in; else in place
  std::size_t size;    // its length
  std::size_t length;  // the bytes of s it holds: up to the first ctrl_z
};

// Filters the text of s[0..n): the bytes before the first ctrl_z, or all
// n. Converts in place every code of the tables that starts a pair,
// except one starting at the text's last byte, whose partner is not in
// the block; when the text has an LF with no CR before it, writes it with
// a CR before each such LF to out. Updates carry for the next block.
// It may read up to kernel_slack bytes past s + n and write up to
// kernel_slack past the end of the text in out: the buffers keep room for
// that. out may lie in the same buffer as s, before it, when
// out + n + kernel_slack <= s: the copy then never reaches a byte of s
// before the kernel has read it, though it may run over s after. With out
// nullptr it only converts: nothing is copied, and the result says so.
using FilterFunction = FilteredBlock (*)(std::uint8_t* s, std::size_t n,
                                         TextCarry& carry, std::uint8_t* out);
inline constexpr std::size_t kernel_slack = 128;

// A kernel: its name, what it needs of the processor, its entry. Each
// kernel file defines its own (VELDO_KERNEL in chunk_loop.h).
struct BlockKernel {
  const char* name;
  InstructionSets needs;
  FilterFunction filter;
};

extern const BlockKernel portable_kernel;
#if VELDO_X86_KERNELS
extern const BlockKernel sse2_kernel;
extern const BlockKernel avx2_kernel;
extern const BlockKernel avx512_kernel;
#endif

// The kernels this processor can run, the portable one first, the
// fastest last.
std::span<const BlockKernel> available_kernels();

// The fastest of them.
const BlockKernel& best_kernel();

}  // namespace veldo
