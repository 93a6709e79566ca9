#include "core/job_services.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/cpu_timer.h"
#include "core/io_units.h"
#include "core/lexer.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"

namespace pulx {

void sort_descending(std::span<int> index, std::span<float> values, int n) {
  n = std::min<int>(n, static_cast<int>(std::min(index.size(), values.size())));
  if (n < 1) {
    listing_blank();
    listing_blank();
    listing_line(" **********  warning  **********");
    listing_line(" *    no seminvariants exist   * ");
    listing_line(" *******************************");
    listing_blank();
    listing_blank();
  }
  if (n <= 1) {
    jobopts.no_seminvariants = 1;
    if (!index.empty()) index[0] = 1;
    return;
  }
  for (int i = 0; i < n; ++i) index[static_cast<std::size_t>(i)] = i + 1;
  // First gap: the largest power of two below n (n/2 for a power of two).
  int gap = 1;
  while (gap * 2 < n) gap *= 2;
  for (; gap > 0; gap /= 2) {
    for (int i = gap; i < n; ++i) {
      for (int j = i; j >= gap && values[static_cast<std::size_t>(j - gap)] < values[static_cast<std::size_t>(j)];
           j -= gap) {
        std::swap(values[static_cast<std::size_t>(j - gap)], values[static_cast<std::size_t>(j)]);
        std::swap(index[static_cast<std::size_t>(j - gap)], index[static_cast<std::size_t>(j)]);
      }
    }
  }
}

void wait_cpu_seconds(int n) {
  static long long target = 0;
  if (n > 0) target = std::llround(cpu_seconds()) + n;
  while (std::llround(cpu_seconds()) <= target) {
  }
}

void insert_index_triple(std::vector<std::int32_t>& target, const std::vector<std::int32_t>& source) {
  if (target.empty()) target.push_back(0);
  if (source.empty()) return;
  int ns = source[0];
  int debug_unit = jobopts.debug_unit;
  for (int s = 0; s < ns; ++s) {
    std::size_t b = 1 + 3 * static_cast<std::size_t>(s);
    if (b + 2 >= source.size()) break;
    if (source[b + 2] != -1) continue;
    std::int32_t i1 = source[b], i2 = source[b + 1];
    int nt = target[0];
    target.resize(1 + 3 * static_cast<std::size_t>(nt), 0);
    int pos = 0;
    while (pos < nt) {
      std::size_t t = 1 + 3 * static_cast<std::size_t>(pos);
      if (target[t] > i1 || (target[t] == i1 && target[t + 1] >= i2)) break;
      ++pos;
    }
    std::size_t t = 1 + 3 * static_cast<std::size_t>(pos);
    if (debug_unit > 0 && pos < nt)
      io::write_line(debug_unit, fmt::format("ivold {} {} {}", target[t], target[t + 1], target[t + 2]));
    if (pos < nt && target[t] == i1 && target[t + 1] == i2) {
      target[t + 2] = -1;
    } else {
      target.insert(target.begin() + static_cast<long>(t), {i1, i2, source[b + 2]});
      target[0] = nt + 1;
    }
    if (debug_unit > 0)
      io::write_line(debug_unit, fmt::format("ivnew {} {} {}", target[t], target[t + 1], target[t + 2]));
  }
}

std::function<void(int& status, std::string_view file_name)>& fragment_import_service() {
  static std::function<void(int&, std::string_view)> service;
  return service;
}

void read_fragment_file(int& status, std::string_view file_name) {
  if (fragment_import_service()) {
    fragment_import_service()(status, file_name);
    return;
  }
  msgarea.msg_text = " The fragment file " + std::string(file_name.substr(0, 80)) +
                     " cannot be imported:\n the fragment import is not available in this build";
  print_and_show_message("ERROR", msgarea.msg_text, msgarea.msg_error);
  status = -1;
}

void append_index_suffix(std::vector<std::int32_t>& words, float x, int& word_count) {
  std::string chars(20, ' ');
  int p = 1;
  unpack_word(p, words.empty() ? pack_word("    ") : words[0], chars);
  append_number_words(p, static_cast<int>(x), chars);
  word_count = pack_card_words(chars, p - 1, words);
}

void copy_scratch_text(int& status) {
  status = 0;
  int from = iounits.seq_scratch_unit, to = iounits.da_scratch_unit;
  io::rewind_unit(from);
  std::string line;
  int record = 0;
  while (io::read_line(from, line) == io::kOk) {
    std::string rec = line.substr(0, std::min<std::size_t>(line.size(), 80));
    rec.resize(80, ' ');
    if (io::write_direct(to, ++record, rec.data(), rec.size()) != io::kOk) {
      status = -1;
      return;
    }
  }
}

void empty_hook_1(int) {}
void empty_hook_2() {}
void empty_hook_3(int) {}

}  // namespace pulx
