/*
 * Comments out the cell, peak and indexing lines of a job text and puts the chosen ones in their
 * place. merge_indexing_result reads the whole file, passes it through merged_job_text and swaps
 * the result in through a temporary file. keep_indexing_listing stands apart and copies the
 * listing for the next run.
 */
#include "wizard/indexing_merge.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <system_error>

#include "gui/message_boxes.h"

namespace pulx {
namespace {

std::string strip(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool edited_key(const std::string& key) {
  static const char* const keys[] = {"%nka", "cell", "peak", "cont", "spac", "exte", "more", "nore", "2-th", "find"};
  for (const char* k : keys)
    if (strcasecmp(key.c_str(), k) == 0) return true;
  return false;
}

}  // namespace

std::string merged_job_text(const std::string& job_text, const IndexingLines& lines) {
  std::istringstream in(job_text);
  std::string out, raw;
  bool inside = false, added = false;
  while (std::getline(in, raw)) {
    const std::string l = strip(raw);
    if (l.empty()) {
      out += " \n";
      continue;
    }
    const std::string key = l.substr(0, 4);
    // The key is the first four characters, so "%nkaldo" matches "%nka" and opens the section. The
    // lines after it are commented until a "%" line that is not an edited key, such as
    // "%continue", which is kept.
    if ((inside && l[0] != '%') || edited_key(key)) {
      if (strcasecmp(key.c_str(), "%nka") == 0) inside = true;
      out += ">>> Commented by pulx >>>" + l + "\n";
      if (!added) {
        out += ">>> Following line(s) added by pulx\n";
        for (const auto& n : lines)
          if (!n.empty()) out += n + "\n";
        out += ">>> End of line(s) added by pulx\n";
        added = true;
      }
    } else {
      out += l + "\n";
      if (l[0] == '%') inside = false;
    }
  }
  return out;
}

int merge_indexing_result(const std::string& job_file, const IndexingLines& lines) {
  std::ifstream in(job_file, std::ios::binary);
  if (!in) {
    message_box("Error", job_file, 18);
    return -1;
  }
  std::ostringstream whole;
  whole << in.rdbuf();
  in.close();
  const std::string fresh = job_file + ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    if (out) out << merged_job_text(whole.str(), lines);
    // Closing flushes the buffer, so a write that fails only now is still caught by the test
    // below, before the rename.
    if (out) out.close();
    if (!out) {
      std::remove(fresh.c_str());
      message_box("Error", job_file, 48);
      return -1;
    }
  }
  std::error_code ec;
  // Both names lie in one folder, so the rename replaces the job file without copying any text.
  std::filesystem::rename(fresh, job_file, ec);
  if (ec) {
    std::remove(fresh.c_str());
    message_box("Error", job_file, 48);
    return -1;
  }
  return 0;
}

int keep_indexing_listing(const std::string& listing) {
  std::error_code ec;
  std::filesystem::copy_file(listing, "nkaldotmp.out", std::filesystem::copy_options::overwrite_existing, ec);
  return ec ? -1 : 0;
}

}  // namespace pulx
