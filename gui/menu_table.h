// The menu bar's table: one record per title, item, submenu item and
// separator, in the order they appear (113 records).
#pragma once

#include <span>

namespace pulx {

inline constexpr int kByName = -1;  // the handler receives the item's name

struct MenuRecord {
  int level;            // 0 title, 1 item of the last title, 2 item of the last item's submenu
  const char* label;    // "_" before the mnemonic; empty: a separator
  const char* picture;  // ".xpm" names separated by ","; null: none
  int code;             // the handler's data; kByName: the item's name
  const char* handler;  // a registered handler's name; null: none
  int sensitive;        // at start
  const char* tooltip;
  const char* help;     // the On-Item help text
};

std::span<const MenuRecord> menu_table();

}  // namespace pulx
