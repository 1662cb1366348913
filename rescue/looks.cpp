#include "rescue/looks.h"

namespace veldo::rescue {

std::string_view looks_name(Looks looks) {
  switch (looks) {
    case Looks::shift_jis:
      return "Shift JIS";
    case Looks::utf8:
      return "UTF-8";
    case Looks::iso_2022_jp:
      return "ISO-2022-JP";
    case Looks::utf16:
      return "UTF-16";
    case Looks::euc_jp:
      return "EUC-JP";
    case Looks::binary:
      break;
  }
  return "binary";
}

}  // namespace veldo::rescue
