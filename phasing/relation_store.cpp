/*
 * Writes ranges of the working relation table to the list store and takes lists out of the store's
 * directory. Type 9 is condensed to psi-zero words on the way, while other types go out as full
 * records.
 */
#include "phasing/relation_store.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "phasing/invariant_reflections.h"
#include "phasing/invariants_blocks.h"
#include "phasing/relation_records.h"
#include "store/disc_routines.h"
#include "store/phasing_lists.h"
#include "store/symblock.h"
#include "store/workspace.h"

namespace pulx {

int store_relations(int type, int first, int count, int second, int third, int fourth, int fifth, int& written) {
  written = 0;
  count = std::max(count, 0);
  // An empty request skips the range check and still stores an empty list.
  if (count > 0 && (first < 1 || first + count - 1 > reltab.n)) return -1;
  if (type != 9) {
    const std::vector<std::int32_t> w = reltab.words(first, count);
    written = count;
    return store_invariant_list(0, type, count, second, third, fourth, fifth, w);
  }
  // Psi-zero: one word per relation, in slots of three words.
  const int limit = invrefl.nrtr + invrefl.nrps;
  std::vector<std::int32_t> w;
  w.reserve(static_cast<std::size_t>(count) * 3);
  int previous = 0;
  for (int i = first; i < first + count; ++i) {
    const RelationRecord& r = reltab.rec[static_cast<std::size_t>(i)];
    int r1 = 0, b = 0, c = 0;
    unpack_relation_word(r[0], r1, b, c);
    if (r1 > limit) continue;
    // The mark is set whenever r1 changes, so the records of one weak reflection must be adjacent
    // in the table to form a single group.
    w.push_back(psizero_word(r, written == 0 || r1 != previous));
    w.push_back(0);
    w.push_back(0);
    previous = r1;
    ++written;
  }
  (void)second;
  return store_invariant_list(0, 9, written, written, third, fourth, fifth, w);
}

void delete_store_list(int type) {
  if (type == 15) {
    listloaded.flag[15] = 0;
    return;
  }
  if (load_file_header() != 0) return;
  if (type < 1 || type > listdir.entry(0, 2) || type > kMaxListType) return;
  // Only the directory entry is zeroed; the words of the list itself are not touched here.
  listdir.entry(type, 1) = 0;
  put_words(kDirectoryAddress, listdir.image.data(), kDirectoryLength);
  flush_buffers();
}

}  // namespace pulx
