#include "core/text_wrap.h"

#include <algorithm>

namespace pulx {

int wrap_message_line(std::string& text, std::size_t p, std::size_t end, int width) {
  end = std::min(end, text.size());
  if (p >= end) return 1;
  std::size_t len = end - p;
  std::size_t w = static_cast<std::size_t>(std::max(width, 0));
  if (text[p] == '\n') return 0;
  std::size_t k = len;
  for (std::size_t q = 1; q < len; ++q)
    if (text[p + q] == '\n') {
      k = q;
      break;
    }
  if (k <= w) return static_cast<int>(k);
  std::size_t j = std::min(len, w);
  if (j < len && text[p + j] == ' ') return static_cast<int>(j);
  for (std::size_t b = j; b-- > 1;)
    if (text[p + b] == ' ') return static_cast<int>(b);
  // One word longer than the line (a file's path, say) is kept whole on a
  // line of its own: a cut word would lose the part that names the file.
  std::size_t q = j;
  while (q < len && text[p + q] != ' ' && text[p + q] != '\n') ++q;
  return static_cast<int>(q);
}

int wrap_message_line(std::string& text, int width) {
  return wrap_message_line(text, 0, text.size(), width);
}

std::string wrap_text(std::string_view source, int width) {
  std::string text(source);
  std::string out;
  std::size_t p = 0;
  while (p < text.size()) {
    int c = wrap_message_line(text, p, text.size(), width);
    if (c > 0) {
      out.append(text, p, static_cast<std::size_t>(c));
      out.push_back('\n');
    }
    // Skip the line and the one separator after it (the blank or line feed).
    p += static_cast<std::size_t>(c) + 1;
  }
  return out;
}

}  // namespace pulx
