// The benchmarks' corpus (bench/corpus.h) is text that CP932 decodes,
// apart from the vendor codes it draws on purpose: every figure of
// veldo-utf8 on it then times decoding, not the tally of marked codes.
#include "bench/corpus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "convert/convert.h"
#include "driver/program.h"
#include "driver/raw_stream.h"
#include "tests/support/run_filter.h"
#include "utf8/cp932.h"

namespace veldo {
namespace {

struct CorpusKind {
  const char* name;
  bool crlf;
  bool dense;
};
constexpr CorpusKind corpus_kinds[] = {
    {"CR LF text", true, false},
    {"LF text", false, false},
    {"a dense table", true, true},
};

std::string hex(int lead, int trail) {
  char s[8];
  std::snprintf(s, sizeof s, "%02X %02X", lead, trail);
  return s;
}

// The vendor codes the corpus draws: the box pieces of its tables and the
// symbols of its formulas, every one of them in the two tables, and the
// one symbol it draws that neither table holds (0x87 0x93, ∮).
const std::set<std::string> vendor_codes_drawn = {
    "86 A2", "86 A4", "86 AE", "86 B2", "86 B6", "86 BA", "86 BE",
    "86 C6", "86 CE", "86 D6", "86 DE", "87 90", "87 91", "87 92",
    "87 93", "87 95", "87 96", "87 97", "87 9A", "87 9B", "87 9C"};
const std::string vendor_code_kept = "87 93";

// Every code of the corpus, paired as CP932 pairs it: a byte CP932
// decodes alone, a pair it decodes, or a vendor code of the tables. The
// vendor codes drawn are exactly the ones above, and the text ends on a
// whole code whatever its size.
TEST(BenchCorpus, DrawsOnlyCodesCp932DecodesAndTheVendorCodes) {
  for (const CorpusKind& kind : corpus_kinds) {
    for (const std::size_t size : {std::size_t{8} << 20, std::size_t{1001}}) {
      const std::string text =
          veldo_bench::make_corpus(size, kind.crlf, 1, kind.dense);
      ASSERT_EQ(text.size(), size) << kind.name;
      std::set<std::string> vendor;
      for (std::size_t i = 0; i < text.size();) {
        const int c = static_cast<unsigned char>(text[i]);
        if (!utf8::is_cp932_lead(c)) {
          ASSERT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F) ||
                      utf8::single_scalar(c) != 0)
              << kind.name << ": byte " << hex(c, 0) << " at " << i;
          ++i;
          continue;
        }
        ASSERT_LT(i + 1, text.size()) << kind.name << ": a lead at the end";
        int lead = c;
        int trail = static_cast<unsigned char>(text[i + 1]);
        const std::string code = hex(lead, trail);
        if (lead == box_lead || lead == sym_lead) vendor.insert(code);
        if (convert_pair(lead, trail) == 1) {
          EXPECT_NE(code, vendor_code_kept);
        }
        ASSERT_TRUE(utf8::is_cp932_trail(trail) &&
                    utf8::cp932_pair_rows[utf8::cp932_lead_index[lead]][trail] >
                        utf8::not_a_trail)
            << kind.name << ": " << code << " at " << i;
        i += 2;
      }
      if (size > 1000000 && !kind.dense) {
        EXPECT_EQ(vendor, vendor_codes_drawn) << kind.name;
      } else {
        for (const std::string& code : vendor) {
          EXPECT_EQ(vendor_codes_drawn.count(code), 1u)
              << kind.name << ": " << code;
        }
      }
    }
  }
}

// So veldo-utf8 marks none of them: it decodes the vendor codes of the
// tables as veldo converts them, and CP932 decodes 0x87 0x93 itself. It
// pairs the bytes as CP932 does, so a half-width katakana never shifts
// the pairs after it (2.4 MiB into the CR LF text, veldo's pairing would
// read the trail 0x87 of 83 87 and the lead 0x96 after it as a symbol).
TEST(BenchCorpus, NothingInItIsMarkedByVeldoUtf8) {
  for (const CorpusKind& kind : corpus_kinds) {
    const std::string text =
        veldo_bench::make_corpus(8 << 20, kind.crlf, 1, kind.dense);
    const testing::Utf8Run run =
        testing::run_utf8(testing::file_of(text), default_block);
    EXPECT_EQ(run.status, status_ok) << kind.name;
    EXPECT_EQ(run.err, "") << kind.name;
  }
}

}  // namespace
}  // namespace veldo
