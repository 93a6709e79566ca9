#include "gui/string_helpers.h"

#include <algorithm>
#include <cctype>

#include "gui/gfx_server.h"

namespace pulx {

namespace {

std::string trim_blanks(std::string_view t) {
  std::size_t a = t.find_first_not_of(' ');
  if (a == std::string_view::npos) return std::string();
  std::size_t b = t.find_last_not_of(' ');
  return std::string(t.substr(a, b - a + 1));
}

}  // namespace

std::vector<std::string> split_at_chars(std::string_view text, std::string_view delimiters) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p < text.size()) {
    p = text.find_first_not_of(delimiters, p);
    if (p == std::string_view::npos) break;
    std::size_t q = text.find_first_of(delimiters, p);
    if (q == std::string_view::npos) q = text.size();
    out.push_back(trim_blanks(text.substr(p, q - p)));
    p = q;
  }
  return out;
}

std::vector<std::string> split_at_at_sign(std::string_view text) { return split_at_chars(text, "@"); }

std::vector<std::string> fixed_text_to_cstring(std::string_view source, int count, int width) {
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k) {
    std::size_t start = static_cast<std::size_t>(k) * static_cast<std::size_t>(std::max(width, 0));
    std::string_view field = start < source.size() ? source.substr(start, static_cast<std::size_t>(std::max(width, 0)))
                                                   : std::string_view();
    std::size_t nul = field.find('\0');
    if (nul != std::string_view::npos) field = field.substr(0, nul);
    out.emplace_back(field);
  }
  return out;
}

void species_indices(int count, const std::vector<std::string>& names, std::vector<int>& indices) {
  const GfxServer& s = gfxserver;
  if (indices.size() < names.size()) indices.resize(names.size(), 0);
  const int n = std::min(count, static_cast<int>(names.size()));
  const int species = std::min(s.object_count, static_cast<int>(s.species_names.size()));
  for (int i = 0; i < species; ++i) {
    for (int k = 0; k < n; ++k) {
      const std::string& name = names[static_cast<std::size_t>(k)];
      std::string symbol;
      for (std::size_t c = 0; c < std::min<std::size_t>(2, name.size()); ++c)
        if (name[c] != ' ') symbol.push_back(name[c]);
      if (symbol.size() == 2 && std::isdigit(static_cast<unsigned char>(symbol[1]))) symbol.resize(1);
      if (symbol == s.species_names[static_cast<std::size_t>(i)]) indices[static_cast<std::size_t>(k)] = i;
    }
  }
}

}  // namespace pulx
