/*
 * Holds the run's space-group block and converts its symbol between blank-padded, unterminated
 * characters and strings.
 */
#include "store/symblock.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace pulx {

SymBlock symblock{};

void reset_symblock() {
  std::memset(&symblock, 0, sizeof symblock);
  std::memset(symblock.sg_symbol, ' ', sizeof symblock.sg_symbol);
  std::memset(symblock.sem_pattern, ' ', sizeof symblock.sem_pattern);
  std::memset(symblock.sem_condition, ' ', sizeof symblock.sem_condition);
}

std::string SymBlock::symbol() const {
  std::string s(sg_symbol, sizeof sg_symbol);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

void SymBlock::set_symbol(std::string_view text) {
  // Blanks go in first, so `text` must not point into sg_symbol; characters past 16 are dropped.
  std::memset(sg_symbol, ' ', sizeof sg_symbol);
  std::memcpy(sg_symbol, text.data(), std::min(text.size(), sizeof sg_symbol));
}

namespace {
// Runs the reset during static initialisation, since `symblock{}` alone leaves NULs, not blanks,
// in the text fields.
struct InitSymblock {
  InitSymblock() { reset_symblock(); }
} init_symblock;
}  // namespace

}  // namespace pulx
