// The block path. On the raw bytes of a file, what the byte loop and the
// text streams do together comes to this:
//  - the input ends at the first 0x1A;
//  - an LF with no CR before it gains one; every other byte is kept (a CR
//    LF is joined on input and split again on output);
//  - a byte starts a pair when it is a lead byte and is not itself the
//    partner of the byte before; a pair 0x86 / 0x87 plus trail byte may be
//    converted, in place, since codes keep their length;
//  - the output closes with 0x1A, twice when the input ends on a lead byte
//    still waiting for its partner.
// Pairing on raw bytes equals pairing on delivered ones: CR and LF are
// neither lead nor trail bytes, and a lead byte takes whatever follows.
// So the path only stops at LF, 0x1A, 0x86 and 0x87, which a mark kernel
// finds; runs between them go out as they were read.

#include <bit>
#include <vector>

#include "convert/convert.h"
#include "driver/filter.h"

namespace veldo {

namespace {

// Whether byte j of s is the partner of the byte before it, given the same
// for byte k <= j, with bytes k to j-1 as they were read. After any byte
// that is not a lead byte, the next one is never a partner; through a run
// of lead bytes the answer alternates.
bool is_partner(const std::uint8_t* s, std::size_t j, std::size_t k,
                bool partner_k) {
  std::size_t m = j;
  while (m > k && is_lead_byte(s[m - 1]) != 0) --m;
  const bool odd = ((j - m) & 1) != 0;
  return m > k ? odd : partner_k != odd;
}

}  // namespace

void filter_blocks(InputText& in, OutputText& out, const MarkKernel& kernel,
                   std::size_t block) {
  // buf[0] is kept for a lead 0x86 / 0x87 that ended the last block and
  // waits for its partner; the block is read in after it.
  std::vector<std::uint8_t> buf(block + 1);
  std::vector<std::uint64_t> masks(block / 64 + 2);
  bool partner = false;   // the first byte of the next block is a partner
  bool after_cr = false;  // the byte before the next block is a CR
  bool held = false;      // buf[0] holds such a lead

  for (;;) {
    const std::size_t n = in.read_raw(buf.data() + 1, block);
    if (n == 0) {
      if (held) {
        out.put_bytes(buf.data(), 1);
        partner = true;
      }
      break;
    }
    std::uint8_t* const s = held ? buf.data() : buf.data() + 1;
    const std::size_t len = held ? n + 1 : n;
    if (held) partner = false;
    held = false;

    kernel.mark(s, len, masks.data());
    std::size_t from = 0;         // first byte not yet handed to out
    std::size_t end = len;        // where this block's input stops
    std::size_t sync = 0;         // a byte whose partner state is known,
    bool sync_partner = partner;  // and that state
    bool cut = false;
    for (std::size_t c = 0; c * 64 < len && !cut && !held; ++c) {
      for (std::uint64_t m = masks[c]; m != 0; m &= m - 1) {
        const std::size_t i = c * 64 + std::countr_zero(m);
        const std::uint8_t b = s[i];
        if (b == '\n') {
          if (i > 0 ? s[i - 1] != '\r' : !after_cr) {
            out.put_bytes(s + from, i - from);
            out.put('\r');
            from = i;
          }
          continue;
        }
        if (b == 0x1A) {
          end = i;
          cut = true;
          break;
        }
        // 0x86 or 0x87: a conversion when it starts a pair.
        if (i < sync) continue;
        const bool p = is_partner(s, i, sync, sync_partner);
        sync = i;
        sync_partner = p;
        if (p) continue;
        if (i + 1 == len) {
          held = true;
          end = i;
          break;
        }
        const std::uint8_t t = s[i + 1];
        const std::uint16_t code =
            is_trail_byte(t) == 2 ? converted_codes[b - 0x86][t] : 0;
        if (code != 0) {
          s[i] = static_cast<std::uint8_t>(code >> 8);
          s[i + 1] = static_cast<std::uint8_t>(code);
          sync = i + 2;  // after a pair, a fresh start
          sync_partner = false;
        }
      }
    }
    out.put_bytes(s + from, end - from);
    if (cut) {
      partner = is_partner(s, end, sync, sync_partner);
      in.stop();
      break;
    }
    if (held) {
      buf[0] = s[end];
    } else {
      partner = is_partner(s, len, sync, sync_partner);
      after_cr = s[len - 1] == '\r';
    }
    if (out.failed()) return;
    if (out.interactive()) out.flush();
  }
  out.put(0x1A);
  if (partner) out.put(0x1A);
}

}  // namespace veldo
