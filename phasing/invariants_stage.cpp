#include "phasing/invariants_stage.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "phasing/negative_quartets.h"
#include "phasing/p10_estimation.h"
#include "phasing/relation_records.h"
#include "phasing/relation_store.h"
#include "phasing/triplet_search.h"
#include "store/disc_routines.h"
#include "store/symblock.h"

namespace pulx {

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

void error_box(const std::string& text, int& status) {
  print_and_show_message("ERROR", text, msgarea.msg_error);
  status = -1;
}

// First blank-delimited word of a directive line and the rest.
void split_directive(const std::string& line, std::string& word, std::string& rest) {
  std::size_t b = line.find_first_not_of(" \t");
  if (b == std::string::npos) {
    word.clear(), rest.clear();
    return;
  }
  std::size_t e = line.find_first_of(" \t", b);
  word = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
  rest = e == std::string::npos ? std::string() : line.substr(e);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The numbers of the rest of a directive line (sign '-' and a decimal
// point allowed); false on a character that is not part of a number.
bool read_numbers(const std::string& rest, std::vector<double>& values) {
  values.clear();
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == ',')) ++i;
    if (i >= rest.size()) break;
    std::size_t j = i;
    bool digit = false, point = false;
    if (rest[j] == '-' || rest[j] == '+') ++j;
    for (; j < rest.size() && rest[j] != ' ' && rest[j] != '\t' && rest[j] != ','; ++j) {
      if (std::isdigit(static_cast<unsigned char>(rest[j]))) {
        digit = true;
      } else if (rest[j] == '.' && !point) {
        point = true;
      } else {
        return false;
      }
    }
    if (!digit) return false;
    values.push_back(std::strtod(rest.substr(i, j - i).c_str(), nullptr));
    i = j;
  }
  return true;
}

std::string trimmed_line(const std::string& line) {
  const std::size_t e = line.find_last_not_of(" \t\r");
  return e == std::string::npos ? std::string() : line.substr(0, e + 1);
}

void print_banner(const InvRunValues& run) {
  listing_blank();
  listing_blank();
  listing_blank();
  listing_line(std::to_string(run.run_counter % 10) + std::string(78, '+'));
  listing_blank();
  listing_blank();
  listing_line(" Pulvixan  : Invariants routine        " + std::string(26, ' ') + "Release  02.01");
  listing_blank();
  listing_blank();
  listing_line(std::string(20, ' ') + ff::pad(run.job_title, 80));
  listing_line(" " + std::string(78, '+'));
}

void print_reflection_rows(int first, int last) {
  std::string line;
  int n = 0;
  for (int p = first; p <= last; ++p) {
    const StageReflection& r = invrefl.pos[ix(p)];
    line += ff::i(p, 3) + "*" + ff::i(r.h, 3) + ff::i(r.k, 3) + ff::i(r.l, 3) + ff::f(r.e, 5, 2) + ff::i(r.phase, 4) + "  ";
    if (++n % 5 == 0) {
      listing_line(line);
      line.clear();
    }
  }
  if (!line.empty()) listing_line(line);
}

}  // namespace

void list_strongest_weakest() {
  const InvReflections& r = invrefl;
  listing_blank();
  listing_line("   list of the" + ff::i(r.nrtr, 4) + "  strongest reflections");
  print_reflection_rows(1, r.nrtr);
  if (invopts.quartets || invopts.sigma2) {
    listing_line("0  list of the" + ff::i(r.nrps, 4) + "  weakest reflections for psizero");
    listing_line("and/or negative quartets cross-vectors");
    print_reflection_rows(r.nrtr + 1, r.nrtr + r.nrps);
  }
}

void read_invariants_directives(const std::vector<std::string>& lines, const InvInput& in, double& fwhm, int& ypsi,
                                int& status) {
  status = 0;
  reset_invopts();
  InvOptions& o = invopts;
  if (in.head.neutron == 1) o.fwhm = 0.2;
  if (in.head.nref == 0) {
    error_box("Reflections have not been normalized", status);
    return;
  }
  for (const std::string& raw : lines) {
    std::string word, rest;
    split_directive(raw, word, rest);
    if (word.empty()) continue;
    const std::string key = word.substr(0, 4);
    std::vector<double> v;
    const bool read_ok = read_numbers(rest, v);
    const int nv = static_cast<int>(v.size());
    auto want = [&](int lo, int hi) {
      if (read_ok && nv >= lo && nv <= hi) return true;
      error_box("Error in directive: " + trimmed_line(raw), status);
      return false;
    };
    auto ival = [&](double d) { return static_cast<int>(d); };
    if (key == "esti") {
      if (!want(0, 0)) return;
      o.esti = 1;
    } else if (key == "ypsi") {
      if (!want(0, 0)) return;
      o.ypsi = 1;
    } else if (key == "nohi") {
      if (!want(0, 0)) return;
      o.histogram = 0;
    } else if (key == "nsig") {
      if (!want(0, 0)) return;
      o.sigma2 = 0;
    } else if (key == "coch") {
      if (!want(0, 0)) return;
      o.cochran = 1;
      o.p10 = 0;
    } else if (key == "nqua") {
      if (!want(0, 0)) return;
      o.quartets = 0;
    } else if (key == "npsi") {
      if (!want(0, 0)) return;
      o.psizero = 0;
    } else if (key == "emin") {
      if (!want(1, 1)) return;
      o.emin = v[0];
    } else if (key == "nrtr") {
      if (!want(1, 1)) return;
      o.nrtr = ival(v[0]);
      const int n = static_cast<int>(std::lround(0.5 * in.head.nref));
      if (o.nrtr < n)
        print_and_show_message("Warning",
                               "Supplied number for strongest reflections is lower than accepted value (" +
                                   ff::i(n, 5) + ").  It will put to" + ff::i(in.head.nref, 5),
                               msgarea.msg_warning);
    } else if (key == "corr") {
      if (!want(1, 1)) return;
      o.corr = v[0];
      if (in.head.pseudo <= 0) {
        error_box("A PSEUDOTRASLATION procedure is not on", status);
        return;
      }
    } else if (key == "gmin") {
      if (!want(1, 1)) return;
      o.gmin = v[0];
    } else if (key == "pten") {
      if (!want(0, 1)) return;
      o.p10 = 1;
      o.cochran = 0;
      if (nv == 1) o.pten = ival(v[0]);
    } else if (key == "fwhm") {
      if (!want(1, 1)) return;
      if (v[0] < 0.0 || v[0] > 1.0) {
        error_box("Error in directive: " + trimmed_line(raw), status);
        return;
      }
      o.fwhm = v[0];
    } else if (key == "prin") {
      if (!want(1, 1)) return;
      o.print = ival(v[0]);
    } else if (key == "numk") {
      if (!want(1, 1)) return;
      o.numk = ival(v[0]);
    } else if (key == "emax") {
      if (!want(1, 1)) return;
      o.emax = v[0];
    } else if (key == "nlar") {
      if (!want(1, 1)) return;
      o.nlar = ival(v[0]);
    } else if (key == "nrps") {
      if (!want(1, 1)) return;
      o.nrps = ival(v[0]);
    } else {
      error_box(" Wrong directive follows: " + trimmed_line(raw), status);
      return;
    }
  }
  if (o.gmin > 1.0) o.gmin = 1.0;
  if (o.gmin <= o.enantio_limit) o.gmin = o.enantio_limit + 0.0001;
  if (o.emin == 0.0) o.emin = 1.0;
  if (o.nrtr > kMaxStrongest) o.nrtr = kMaxStrongest;
  if (o.nrtr <= in.head.nref / 2) o.nrtr = in.head.nref;
  if (o.nrps > kMaxWeakest) o.nrps = kMaxWeakest;
  if (!o.psizero) o.quartets = 0;
  o.section_print.fill(o.print);
  fwhm = o.fwhm;
  ypsi = o.ypsi;
}

std::vector<std::string> summary_lines(const InvSummary& s) {
  static const char* labels[7] = {"positive estimated triplets", "negative estimated triplets",
                                  "enantiomorph sensitive triplets", "psi-zero triplets", "psi-e triplets",
                                  "negative estimated quartets", "enantiomorph sensitive quartets"};
  auto count = [](int c) { return c == 0 ? std::string(7, ' ') + "-" : ff::i(c, 8); };
  std::vector<std::string> out;
  out.push_back("");
  out.push_back(std::string(41, ' ') + "number of relationships");
  out.push_back(std::string(41, ' ') + "  calculated   stored   ");
  for (int r = 0; r < 7; ++r) {
    out.push_back("");
    out.push_back(std::string(9, ' ') + ff::a(labels[r], 32) + count(s.calculated[ix(r)]) + "   " +
                  count(s.stored[ix(r)]));
  }
  return out;
}

void run_invariants(InvInput& in, const std::vector<std::string>& lines, const InvRunValues& run, InvSummary& summary,
                    int& status) {
  status = 0;
  summary.clear();
  // 1. Banner.
  if (run.estimation_reruns == 0 || run.estimation_reruns == 2) print_banner(run);

  // 2. Directives.
  double fwhm = 0.5;
  int ypsi = 0;
  read_invariants_directives(lines, in, fwhm, ypsi, status);
  if (status < 0) return;
  InvOptions& o = invopts;

  // 3. Probabilistic |E| estimation.
  if (o.esti && in.head.fragment != 1 && run.estimation_reruns < 2 && run.pseudo_info == 0 &&
      run.patterson_info == 0 && run.fragment_info == 0) {
    listing_blank();
    listing_line(" *** The probabilistic |E| estimation (esti) is not available in this version:");
    listing_line("     the invariants are built from the E values of the normalisation.");
  }

  if (in.head.pseudo > 0) {
    error_box("Triplets under pseudo-translational symmetry are not available in this version.", status);
    return;
  }

  // 4. Reflections.
  double suggested = 0.0;
  int mode = 0, following = 0;
  setup_invariant_reflections(in, status, suggested, mode, following);
  if (status < 0) return;
  if (o.cochran && o.p10 == 0) {
    o.numk = -1;
    o.p10 = 2;
    invrefl.numk = -1;
  }

  // 5. Counts.
  summary.clear();

  // 7. Listing of the reflections.
  if (o.print > 0) list_strongest_weakest();

  int heading_flag = 0;
  // 8. Psi-zero.
  if (o.psizero) {
    if (setup_triplets(kPsiTriplets, 0, 0, summary, heading_flag, in.atoms_in_cell, in.lattice_points) < 0) {
      status = -1;
      return;
    }
  }
  heading_flag = 0;

  // 9. Heading of the distributions.
  listing_blank();
  listing_line(" ***    Structure Invariants distribution    *** ");
  listing_line("  g  = concentration parameter of the Von Mises distribution");
  listing_line("  no = number of relationships (number of g's .gt. limit)");
  if (in.head.reference == 1) {
    listing_line("nc = number of correct relationships");
    listing_line("%  = percentage of correct relationships");
  }

  // 10. Quartets.
  if (o.quartets) negq(summary);

  // 11. Sigma2 and P10.
  if (o.sigma2) {
    if (setup_triplets(kSigma2Triplets, 0, 0, summary, heading_flag, in.atoms_in_cell, in.lattice_points) < 0) {
      status = -1;
      return;
    }
    const int sigma2_stored = summary.stored[kPositiveTriplets];
    if (o.p10 > 0 && apply_p10(summary, in) < 0) {
      status = -1;
      return;
    }
    if (o.p10 == 2 || o.numk < 1) {
      delete_store_list(10);
      delete_store_list(11);
      listing_blank();
      listing_line(" triplets have been estimated using P3 formula");
      summary.calculated[kPositiveTriplets] = sigma2_stored;
    } else {
      listing_blank();
      listing_line(ff::i(sigma2_stored, 5) + " triplets have been strengthned by " + ff::i(o.numk, 3) +
                   "  free vectors using P10 formula");
    }
  }

  // 12. Psi-e.
  if (ypsi) {
    int pmode = 1;
    setup_invariant_reflections(in, status, suggested, pmode, following);
    if (status < 0) return;
    if (pmode == 1 &&
        setup_triplets(kPsiTriplets, 1, following, summary, heading_flag, in.atoms_in_cell, in.lattice_points) < 0) {
      status = -1;
      return;
    }
  } else {
    delete_store_list(24);
  }

  // 13. Summary.
  for (const std::string& line : summary_lines(summary)) listing_line(line);

  // 14. Nothing to phase with.
  if (summary.stored[kPositiveTriplets] <= 0) {
    error_box("No suitable positive triplets stored. The program cannot go on.", status);
  }
}

}  // namespace pulx
