// One list-directed line of the Rietveld listing: a leading blank, then the
// items one after another in the default widths of their types (integers
// in 12 columns, reals as G16.8, texts after one blank).
#pragma once

#include <initializer_list>
#include <string>
#include <variant>

namespace pulx {

using ListItem = std::variant<long long, float, const char*>;
std::string list_directed_text(std::initializer_list<ListItem> items);
// The line written to the listing.
void list_directed(std::initializer_list<ListItem> items);

}  // namespace pulx
