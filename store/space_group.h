// Space-group symbols: the grammar check and the operator generator.
//
// The interpreter accepts only the settings of its table
// (store/space_group_names.inc) and builds their operators from the
// symbol: it recognises the point group from a checksum of the
// Hermann-Mauguin symbol, takes the rotations from 24 cubic and 12
// hexagonal integer matrices, derives the translations
// from the screw and glide letters through small tables, closes the group by
// multiplication and moves the origin to its conventional place through a
// table of corrections.  Results go to `symblock`.
#pragma once

#include <string>
#include <string_view>

namespace pulx {

// Compress mode (n == 0 on entry): every run of blanks in text[0, length)
// becomes one blank, the result is written back blank padded and n returns
// its length without trailing blanks.  Check mode (n != 0): the same, cut
// to 16 characters, then the symbol grammar; status 0 legal, -1 illegal.
// The caller lower-cases the text first.
void normalize_sg_symbol(char* text, int length, int& n, int& status);
// The same on a std::string (compressed in place, padded to its length).
int normalize_sg_symbol(std::string& text, bool check);

// Interprets the symbol in symblock.sg_symbol and fills `symblock`.
// shift_flag non-zero replaces the origin found by the generator with
// `shift` (three integers in 24ths of the cell edges).  status -1: the
// symbol was illegal (the message box has been shown); symblock is then
// partly written and must not be used.
void interpret_sg_symbol(int shift_flag, const int shift[3], int& status);
// The generator proper; called by interpret_sg_symbol.
void generate_sg_operators(int shift_flag, const int shift[3], int& status);

// The calling sequence of the callers in one: lower-cases `symbol`,
// checks it, puts it into symblock (with the rhombohedral-axes flag) and
// interprets it.  Returns 0, or -1 for an illegal symbol (the grammar check
// shows no box; the generator's rejection does).
int set_space_group(std::string_view symbol, int special_flag = 0);

// Point group (1..45 of the generator's table) of the last symbol
// interpreted by the generator; 0 before any or after a failure.
int last_point_group();

}  // namespace pulx
