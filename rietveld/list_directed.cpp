#include "rietveld/list_directed.h"

#include <cstdio>

#include "core/fixed_format.h"
#include "core/listing.h"

namespace pulx {

std::string list_directed_text(std::initializer_list<ListItem> items) {
  std::string line;
  for (const ListItem& it : items) {
    if (const auto* i = std::get_if<long long>(&it)) {
      line += ff::i(*i, 12);
    } else if (const auto* f = std::get_if<float>(&it)) {
      char b[32];
      std::snprintf(b, sizeof b, "%16.8G", static_cast<double>(*f));
      line += b;
    } else {
      line += " ";
      line += std::get<const char*>(it);
    }
  }
  return line;
}

void list_directed(std::initializer_list<ListItem> items) { listing_line(list_directed_text(items)); }

}  // namespace pulx
