#include "store/atomic_number_lookup.h"

#include <algorithm>
#include <array>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "store/scattering_factors.h"

namespace pulx {

namespace {

constexpr int kFirstElementRecord = 12;

}  // namespace

int lookup_atomic_number(std::string& symbol) {
  const std::string& path = filenames.data_path[kDataXen];
  int iostat = 0;
  if (open_sequential(kAuxUnit, path, iounits.record_length, kOpenOld, kFormatted, iostat) != 0) {
    listing_line(" *** error ***  open error, code =" + ff::i(iostat, 5) + " file is " + path);
    listing_line(" error " + ff::i(iostat, 5) + " reading record no. " + ff::i(1, 3) + " in file " + path);
    return 0;
  }
  std::string lowered = fixed_text(symbol, 8);
  to_lower_case(lowered, 8);
  symbol = lowered;
  const std::string want = std::string(ff::rtrim(lowered.substr(0, 2)));
  std::string line;
  int number = 0;
  for (int record = 1; io::read_line(kAuxUnit, line) == io::kOk; ++record) {
    if (record < kFirstElementRecord || (record - kFirstElementRecord) % kXenLinesPerRecord != 0) continue;
    std::string rest = fixed_text(line, 80), word;
    clean_left_adjust(rest);
    int rest_length = 0, word_length = 0;
    cut_first_word(rest, rest_length, word, word_length);
    const std::string w = lower_case(word.substr(0, static_cast<std::size_t>(std::max(0, word_length))));
    if (w.substr(0, std::min<std::size_t>(2, w.size())) != want) continue;
    std::array<float, kMaxListNumbers> x{};
    std::array<int, kMaxListNumbers> n{};
    int count = 0, parse = 0;
    parse_number_list(rest, x, n, count, parse);
    if (count >= 1) number = n[0];
    break;
  }
  // The end of the file without the symbol gives no number.
  io::close_unit(kAuxUnit);
  return number;
}

}  // namespace pulx
