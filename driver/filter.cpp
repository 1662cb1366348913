#include "driver/filter.h"

#include "convert/convert.h"

namespace veldo {

int read_text_byte(InputText& in) {
  const int c = in.get();
  return c < 0 ? 0x1A : c;
}

void filter_bytes(InputText& in, OutputText& out) {
  while (!out.failed()) {
    int current = read_text_byte(in);
    if (current >= 0x20) {
      if (is_lead_byte(current) != 0) {
        // The partner is taken whatever it is: a control byte, an LF, or
        // the end of input.
        int first = current;
        current = read_text_byte(in);
        if (is_trail_byte(current) == 2) convert_pair(first, current);
        out.put(first);
      }
      out.put(current);
    } else {
      out.put(current);
      if (current == 0x1A) return;
    }
  }
}

}  // namespace veldo
