// Fuzz target: the whole conversion over an in-memory file whose reads
// come in sizes the fuzzer chooses. The byte loop over the file read in one
// piece gives the expected bytes; the byte loop over the chosen reads, and
// the block path with every kernel, block sizes and with and without the
// writer thread, must give the same. veldo-utf8's conversion, on the same
// reads, with and without the writer thread, must write the plain model's
// text and report for the file, or refuse it, writing nothing, where its
// head does not look like Shift JIS.
//
// Input: byte 0 = how many read sizes follow (low 3 bits), then the sizes
// (each 1 to 256), then one byte for the block path's block size, then
// the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_filter.h"
#include "tests/support/utf8_model.h"
#include "utf8/detect.h"
#include "utf8/to_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace veldo::testing;
  if (size < 2) return 0;
  std::size_t pos = 0;
  const std::size_t count = data[pos++] & 7;
  std::vector<std::size_t> chunks;
  for (std::size_t k = 0; k < count && pos < size; ++k) {
    chunks.push_back(std::size_t{data[pos++]} + 1);
  }
  if (pos >= size) return 0;
  const std::size_t block = std::size_t{data[pos++]} + 1;

  const std::string raw(reinterpret_cast<const char*>(data) + pos, size - pos);
  const std::string expected = reference(raw);
  const FakeInput split = file_of(raw, chunks);
  if (run_bytes(split, block) != expected) std::abort();
  const Utf8Model decoded = utf8_model(raw);
  const std::size_t head = std::min(raw.size(), veldo::utf8::head_size);
  const bool refused =
      veldo::utf8::looks_like(
          {reinterpret_cast<const std::uint8_t*>(raw.data()), head},
          veldo::utf8::head_is_whole(head, raw.size() < veldo::utf8::head_size,
                                     raw.size())) !=
      veldo::utf8::Looks::shift_jis;
  const auto decoded_as_model = [&](const Utf8Run& utf8) {
    if (refused) {
      return utf8.out.empty() &&
             utf8.status == veldo::utf8::status_not_shift_jis;
    }
    return utf8.out == decoded.text && utf8.err == decoded.report &&
           (utf8.status != 0) == (decoded.marks != 0 || decoded.text_after);
  };
  for (const veldo::BlockKernel& kernel : veldo::available_kernels()) {
    if (run_blocks(split, kernel, block) != expected) std::abort();
  }
  if (!decoded_as_model(run_utf8(split, block))) std::abort();
  // The writer thread: each hand-off costs it a wake-up, so it gets one
  // input in eight, in blocks of at least 64 bytes.
  if ((data[0] & 0x38) == 0) {
    const std::size_t ring_block = std::max<std::size_t>(block, 64);
    if (run_blocks(split, veldo::best_kernel(), ring_block, 0) != expected) {
      std::abort();
    }
    if (!decoded_as_model(run_utf8(split, ring_block, 0))) std::abort();
  }
  return 0;
}
