#include "model/wizard_services.h"

#include <algorithm>
#include <cctype>

#include "core/gui_text.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/plain_number.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "pattern/crystal_link.h"
#include "pattern/pattern_blocks.h"
#include "pattern/peak_steps.h"
#include "store/crystal_rules.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

std::string strip(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

void set_line(int entry, const std::string& text) { guitext.entry[entry] = text + '\0'; }

}  // namespace

void check_space_group_symbol(int& status, std::string& symbol, CellConstraints& record) {
  for (char& c : symbol)
    if (!std::isprint(static_cast<unsigned char>(c))) c = ' ';
  symbol = strip(symbol);
  std::transform(symbol.begin(), symbol.end(), symbol.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  status = 0;
  std::string checked = symbol;
  if (checked.size() < 16) checked.resize(16, ' ');
  if (normalize_sg_symbol(checked, true) < 0) {
    status = -1;
    report_error("Error in Space Group Symbol: " + symbol);
    return;
  }
  symbol = strip(checked);
  // The check only reads what the symbol fixes: the space group in force
  // (a project on show, say) is put back afterwards.
  const SymBlock saved = symblock;
  const int rc = set_space_group(symbol);
  const int system = symblock.crystal_system;
  int diag[3] = {0, 0, 0};
  if (rc == 0 && symblock.n_sym >= 2)
    for (int i = 1; i <= 3; ++i) diag[i - 1] = symblock.rot(2, i, i);
  symblock = saved;
  if (rc < 0) {
    status = -1;
    return;
  }
  record.fill(kConstraintFree);
  record[13] = system;
  auto fix = [&record](int p, int v) {
    record[p] = v;
    record[p + 6] = 0;
  };
  auto tie = [&record](int p) {
    record[p] = -1;
    record[p + 6] = -7;
  };
  switch (system) {
    case 2:
      if (diag[0] == diag[1]) {
        fix(3, 90), fix(4, 90);
      } else if (diag[0] == diag[2]) {
        fix(3, 90), fix(5, 90);
      } else if (diag[1] == diag[2]) {
        fix(4, 90), fix(5, 90);
      }
      break;
    case 3:
      fix(3, 90), fix(4, 90), fix(5, 90);
      break;
    case 4:
      tie(1), fix(3, 90), fix(4, 90), fix(5, 90);
      break;
    case 5:
      tie(1), fix(3, 90), fix(4, 90), fix(5, 120);
      break;
    case 6:
      tie(1), tie(2), fix(3, 90), fix(4, 90), fix(5, 90);
      break;
    default:
      break;
  }
}

int parse_number_string(const std::string& text) {
  const std::string t = strip(text);
  if (t.empty()) return 0;
  double v = 0;
  if (!read_plain_number(t, v, NumberForm::kWithExponent)) return -1;
  return static_cast<int>(t.size());
}

void copy_text_to_gui(const std::string& word) { set_line(1, strip(find_job_directive(word))); }

void job_names_to_gui() {
  io::flush_unit(kListingUnit);
  set_line(1, strip(filenames.work[kSlotPvx]));
  set_line(2, strip(filenames.work[kSlotOut]));
}

int set_cell_from_text() {
  static const char* const kNames[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
  float cell[6] = {};
  for (int k = 1; k <= 6; ++k) {
    const std::string text = strip(guitext_line(k));
    double v = 0;
    if (!read_plain_number(text, v)) {
      report_error("Incorrect cell: " + std::string(kNames[k - 1]) + " = \"" + text + "\" is not a number");
      return -1;
    }
    cell[k - 1] = static_cast<float>(v);
  }
  switch (check_cell_values(cell)) {
    case CellCheck::Valid:
      break;
    case CellCheck::EdgeOutOfRange:
      report_error("Incorrect cell: the cell edges must lie from 0.5 to 1000 A");
      return -1;
    case CellCheck::NoCell:
      report_error("Incorrect cell: the edges must be positive and the angles lie between 0 and 180 degrees and "
                   "close a cell");
      return -1;
  }
  if (data_store_cell(cell) < 0) return -1;
  // The request and the choice words as %data's "finds" leaves them: a
  // determination from its first Laue group.
  dataopts.cell_given = 1;
  dataopts.sg_mode = 1;
  dataopts.sg_trial = 1;
  dataopts.sg_next = 1;
  dataopts.sg_count = 1;
  dataopts.sg_runs = 0;
  int status = 0;
  space_group_determination(status);
  if (status < 0) return status;
  guitext.entry[1] = std::string(symblock.sg_symbol, sizeof symblock.sg_symbol) + '\0';
  return 0;
}


}  // namespace pulx
