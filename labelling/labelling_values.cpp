#include "labelling/labelling_values.h"

#include "core/message_box.h"
#include "core/text_utils.h"
#include "store/scattering_factors.h"

namespace pulx {

LabDist labdist;
void reset_labdist() { labdist = LabDist{}; }

int check_species_pair(std::string_view line) {
  auto known = [](const std::string& sym) {
    const std::string two = fixed_text(sym, 2);
    for (int i = 0; i < species.n_species; ++i)
      if (fixed_text(std::string_view(species.species_symbol[i], 4), 2) == two) return true;
    return false;
  };
  if (known(labdist.sym1) && (labdist.two_species != 1 || known(labdist.sym2))) return 0;
  const std::string text = "Error in directive:" + fixed_text(line, 80);
  msgarea.msg_text = fixed_text(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
  return -1;
}

}  // namespace pulx
