// A block read from a file, filtered and written to a file, as veldo's
// reading thread does it, with the text where it lies in the memory: in a
// slot as the program takes it (block_output.h), or at a page boundary, or
// 3 bytes past one. A read or write copy whose target or source lies a few
// bytes past a page runs about 1.5 times as long as one from a page
// boundary here: a change to the slot's layout that moves the text shows
// in these figures, where the in-memory kernel figures cannot see it.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "corpus.h"
#include "driver/block_output.h"
#include "driver/kernels/kernels.h"
#include "driver/raw_stream.h"
#include "driver/system.h"
#include "register.h"

namespace {

constexpr std::size_t page = 4096;
constexpr std::size_t block = veldo::default_block;

// A file in memory holding text, or empty.
int memory_file(const std::string& text) {
  const int fd = memfd_create("veldo-bench", 0);
  if (fd < 0) return fd;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

// A slot's room as the program gets it from malloc: a mapping of its own
// (the room is above malloc's threshold), after malloc's 16-byte header.
// This process frees larger blocks first, so its malloc would reuse them.
constexpr std::size_t malloc_header = 16;
std::uint8_t* map_room(std::size_t size) {
  void* p = mmap(nullptr, size + malloc_header, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  *static_cast<std::size_t*>(p) = size + malloc_header;
  return static_cast<std::uint8_t*>(p) + malloc_header;
}
void unmap_room(std::uint8_t* p) {
  if (p == nullptr) return;
  p -= malloc_header;
  munmap(p, *reinterpret_cast<std::size_t*>(p));
}
const veldo::SystemCalls slot_calls = [] {
  veldo::SystemCalls calls = veldo::system_calls();
  calls.allocate = map_room;
  calls.release = unmap_room;
  return calls;
}();

// Where the text and the copy lie: a slot as the program takes it, or a
// room of whole pages with the text at `at` bytes past a page.
enum class Place { slot, page_offset };

// Reads each block of 32 MiB of text into the room in turn, filters it with
// the kernel (none: a plain read and write) and writes what the block
// became to another file in memory.
void read_filter_write(benchmark::State& state, Place place, std::size_t at,
                       const veldo::BlockKernel* kernel) {
  const std::string text = veldo_bench::make_corpus(32 << 20, true);
  const int in = memory_file(text);
  const int out = memfd_create("veldo-bench-out", 0);
  if (in < 0 || out < 0) {
    state.SkipWithError("no memfd");
    return;
  }
  veldo::Slot slot;
  void* pages = nullptr;
  std::uint8_t* copy = nullptr;
  std::uint8_t* room_text = nullptr;
  if (place == Place::slot) {
    if (!slot.take(slot_calls, block, veldo::dos_layout)) {
      state.SkipWithError("no slot");
      return;
    }
    copy = slot.copy();
    room_text = slot.text();
  } else {
    // The copy ahead of the text, as in a slot, the text on a page.
    const std::size_t copy_room = 2 * page + 2 * block + veldo::kernel_slack;
    pages = std::aligned_alloc(page, copy_room + block + 2 * page);
    copy = static_cast<std::uint8_t*>(pages);
    room_text = copy + (copy_room + page - 1) / page * page + at;
  }
  state.SetLabel(
      "text at page + " +
      std::to_string(reinterpret_cast<std::uintptr_t>(room_text) % page));
  off_t from = 0;
  off_t to = 0;
  veldo::TextCarry carry;
  for (auto _ : state) {
    const ssize_t n = ::pread(in, room_text, block, from);
    if (n <= 0) {
      state.SkipWithError("read failed");
      break;
    }
    const std::uint8_t* data = room_text;
    std::size_t size = static_cast<std::size_t>(n);
    if (kernel != nullptr) {
      const veldo::FilteredBlock f =
          kernel->filter(room_text, size, carry, copy);
      if (f.copied) data = copy;
      size = f.size;
    }
    if (::pwrite(out, data, size, to) != static_cast<ssize_t>(size)) {
      state.SkipWithError("write failed");
      break;
    }
    from += n;
    to += static_cast<off_t>(size);
    if (static_cast<std::size_t>(from) + block > text.size()) from = to = 0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(block));
  std::free(pages);
  slot.give_back();
  ::close(in);
  ::close(out);
}

void add(const std::string& name, Place place, std::size_t at,
         const veldo::BlockKernel* kernel) {
  veldo_bench::add_with_spread(name, read_filter_write, place, at, kernel);
}

int register_all() {
  const veldo::BlockKernel* best = &veldo::best_kernel();
  for (const auto& [name, kernel] :
       {std::pair{std::string("read_write"),
                  static_cast<const veldo::BlockKernel*>(nullptr)},
        std::pair{"read_filter_write/" + std::string(best->name), best}}) {
    add(name + "/slot", Place::slot, 0, kernel);
    add(name + "/page", Place::page_offset, 0, kernel);
    add(name + "/page+3", Place::page_offset, 3, kernel);
  }
  return 0;
}

const int registered = register_all();

}  // namespace
