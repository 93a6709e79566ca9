// The seventeen toolbars of the main window: one list of item records
// each, in the order they are built (the first is the main toolbar).
#pragma once

#include <span>

namespace pulx {

inline constexpr int kNoHandler = -2;  // kind 7 only: no handler connected

struct ToolbarRecord {
  int kind;             // the item's kind (gui/toolbars.h)
  const char* data;     // picture file, or the kind's parameter text
  const char* name;     // the item's name, a label's text, a button's text
  int code;             // the handler's data; -1: the item's name
  const char* handler;  // a registered handler's name; null: none
  int sensitive;        // at start (every kind but 0)
  const char* tooltip;
  const char* help;     // On-Item help; "Private": none
};

struct ToolbarList {
  const char* name;  // the key on the main window: "toolbar_main", ...
  std::span<const ToolbarRecord> items;
};

std::span<const ToolbarList> toolbar_table();

}  // namespace pulx
