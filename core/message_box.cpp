#include "core/message_box.h"

#include <cstdlib>

#include "core/fixed_format.h"
#include "core/listing.h"

namespace pulx {

MsgArea msgarea;
ProdName prodname;

void reset_msgarea() { msgarea = MsgArea{}; }

namespace {

void box_line(std::string_view field) { listing_line("  *" + ff::pad(field, 70) + "*"); }

// Characters the next box line takes from `text` at `p`: up to a line
// feed, else up to 70 characters broken at the last blank.
std::size_t next_line_length(std::string_view text, std::size_t p, std::size_t width) {
  std::size_t nl = text.find('\n', p);
  std::size_t end = std::min(text.size(), p + width);
  if (nl != std::string_view::npos && nl < end) return nl - p;
  if (end == text.size()) return end - p;
  std::size_t blank = text.rfind(' ', end - 1);
  if (blank != std::string_view::npos && blank > p) return blank - p + 1;
  return end - p;
}

}  // namespace

void print_and_show_message(std::string_view title, std::string_view text, int kind, int& answer) {
  std::string body(ff::rtrim(text).substr(0, 240));
  std::string head(ff::rtrim(title).substr(0, 80));
  msgarea.msg_text = ff::pad(body, 256);
  msgarea.msg_title = ff::pad(head, 80);
  listing_line("  *" + std::string(70, '*') + "*");
  std::string t(ff::rtrim(head));
  std::string centred(70, ' ');
  std::size_t col = t.size() < 70 ? (70 - t.size()) / 2 : 0;
  centred.replace(col, std::min(t.size(), 70 - col), t.substr(0, 70 - col));
  box_line(centred);
  if (kind == msgarea.msg_fatal)
    body = (body + "\n" + prodname.name.substr(0, prodname.length) + " will be terminated!!!").substr(0, 256);
  std::size_t p = 0;
  while (p < body.size()) {
    std::size_t c = next_line_length(body, p, 70);
    if (c < 1) {
      ++p;
      continue;
    }
    std::string piece = body.substr(p, c);
    std::string field(70, ' ');
    field.replace((70 - c) / 2, c, piece);
    box_line(field);
    p += c;
  }
  listing_line("  *" + std::string(70, '*') + "*");
  if (kind == msgarea.msg_fatal) std::exit(1);
}

}  // namespace pulx
