// Bindings between the store's lists and the blocks of the subsystems
// above it.
//
// Several list heads carry settings that live in blocks of the pattern,
// extraction, space-group, Fourier, viewer and Rietveld stages.  Those
// stages sit above the store, so the store keeps the stored words in
// blocks of its own (`countshead`, `extrinfohead`, `modelhead`,
// `constraintgroups`, `rietcommon`, `rietphases`) and each owner binds two
// functions here: `gather_*` copies its words into the store's block just
// before a list is written, `restore_*` copies them back into its own
// blocks right after a list has been opened.  An unbound function does
// nothing, so the store's blocks then hold the values on their own.
#pragma once

#include <functional>

namespace pulx {

struct CountsColumns;
struct ReflTable;

struct StoreLinks {
  std::function<void()> gather_counts_head, restore_counts_head;          // list 12
  // A pattern read afresh (%data): each owner puts the words it carries in
  // list 12 back to the values a new store starts from, so that nothing of
  // an earlier job's fit of an old pattern is written with the new one.
  std::function<void()> fresh_counts_head;
  std::function<bool(CountsColumns&)> counts_columns;                     // the pattern arrays
  std::function<void()> gather_extrinfo_head, restore_extrinfo_head;      // list 6
  std::function<bool(ReflTable&)> refl_table;                             // the pattern reflection list
  std::function<void()> gather_model_head, restore_model_head;            // model snapshot, list 15
  std::function<void()> gather_constraint_groups, restore_constraint_groups;  // list 31
  std::function<void(int phase)> gather_rietveld, restore_rietveld;       // list 13
};
extern StoreLinks storelinks;
void reset_storelinks();  // these and the reflections list's `refllinks` unbound

inline void call_link(const std::function<void()>& f) {
  if (f) f();
}

}  // namespace pulx
