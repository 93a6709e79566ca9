#include "model/structure_files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/run_blocks.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kEightPi2 = 8.0 * kPi * kPi;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string no_blanks(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return out;
}

int atom_count() { return std::clamp(static_cast<int>(natom()), 0, kMaxAtoms); }
int species_of(int i) { return std::abs(atomlist.code[ux(i)]) / 100; }

// The first two characters of the symbol of species s (1-based), blank padded.
std::string symbol2(int s) {
  std::string t(2, ' ');
  if (s < 1 || s > kMaxSpecies) return t;
  const char* sym = species.species_symbol[s - 1];
  for (int k = 0; k < 2; ++k)
    if (sym[k] != '\0') t[ux(k)] = sym[k];
  return t;
}

std::string label8(int i) { return ff::pad(std::string(atomlabels[ux(i)].data(), 8), 8); }
std::string title80() { return ff::pad(iounits.job_title, kTitleLength); }
std::string title_trimmed() { return std::string(ff::rtrim(iounits.job_title)); }

std::string cell6(int w, int d) {
  const CellMet& m = cellmet;
  return ff::f(m.a, w, d) + ff::f(m.b, w, d) + ff::f(m.c, w, d) + ff::f(m.alpha, w, d) + ff::f(m.beta, w, d) +
         ff::f(m.gamma, w, d);
}

float overall_b() { return word_to_real(reflhead.data_words[0]); }

// A five-character short label: the element part and i in three columns,
// blanks removed, left-aligned.
std::string short_label(const std::string& element, int i) { return ff::pad(no_blanks(element + ff::i(i, 3)), 5); }

// One operator block: per operator t1 t2 t3 (3F10.5) and the rows of
// sign * R as 3I4 followed by 4X.
void operator_records(std::vector<std::string>& out) {
  const int n = symblock.n_sym;
  for (int sign = 1; sign >= -1; sign -= 2) {
    if (sign == -1 && symblock.centric != 1) break;
    for (int k = 1; k <= n; ++k) {
      std::string r = ff::f(symblock.trn(k, 1), 10, 5) + ff::f(symblock.trn(k, 2), 10, 5) + ff::f(symblock.trn(k, 3), 10, 5);
      for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) r += ff::i(sign * symblock.rot(k, i, j), 4);
        r += ff::x(4);
      }
      out.push_back(r);
    }
  }
}

int put_records(const std::vector<std::string>& records, int unit) {
  for (const std::string& r : records)
    if (io::write_line(unit, r) != 0) return -1;
  return 0;
}

}  // namespace

std::string translation_fraction_text(float t) {
  switch (static_cast<int>(std::lround(100.0 * t))) {
    case 50: return "1/2";
    case 33: return "1/3";
    case 67: return "2/3";
    case 25: return "1/4";
    case 75: return "3/4";
    case 17: return "1/6";
    case 83: return "5/6";
    default: return "   ";
  }
}

std::string translation_fraction_text(int k, int j) { return translation_fraction_text(symblock.trn(k, j)); }

std::vector<std::string> symmetry_operator_texts(int n) {
  std::vector<std::string> out;
  n = std::clamp(n, 0, kMaxSymOps);
  static const char kAxis[3] = {'X', 'Y', 'Z'};
  for (int k = 1; k <= n; ++k) {
    std::string rec(5, ' ');
    for (int j = 1; j <= 3; ++j) {
      bool filled = false;
      if (symblock.trn(k, j) > 0.001f) {
        rec += translation_fraction_text(k, j);
        filled = true;
      }
      for (int m = 1; m <= 3; ++m) {
        const int r = symblock.rot(k, j, m);
        if (r == 0) continue;
        if (r < 0) rec += '-';
        else if (filled) rec += '+';
        rec += kAxis[m - 1];
        filled = true;
      }
      if (j < 3) rec += ',';
    }
    out.push_back(ff::pad(rec, 55));
  }
  out.push_back(ff::pad("    0,0,0", 55));
  const char lattice = static_cast<char>(std::toupper(static_cast<unsigned char>(symblock.sg_symbol[0])));
  std::vector<const char*> extra;
  switch (lattice) {
    case 'A': extra = {"    0,1/2,1/2"}; break;
    case 'B': extra = {"    1/2,0,1/2"}; break;
    case 'C': extra = {"    1/2,1/2,0"}; break;
    case 'I': extra = {"    1/2,1/2,1/2"}; break;
    case 'F': extra = {"    0,1/2,1/2", "    1/2,0,1/2", "    1/2,1/2,0"}; break;
    case 'R': extra = {"    2/3,1/3,1/3", "    1/3,2/3,2/3"}; break;
    default: break;
  }
  for (const char* e : extra) out.push_back(ff::pad(e, 55));
  return out;
}

float shelx_wavelength() { return reflhead.wavelength > 0.0f ? reflhead.wavelength : 1.54f; }

std::vector<std::string> shelx_records() {
  std::vector<std::string> out;
  const int n = symblock.n_sym;
  const int centric = symblock.centric == 1 ? 1 : 0;
  out.push_back("TITL    " + ff::pad(iounits.job_title, 72));
  out.push_back("CELL  " + ff::f(shelx_wavelength(), 8, 5) + ff::x(2) + cell6(9, 3));
  // The cell e.s.d.s of a refinement of this job when there was one, else
  // the nominal 0.005.
  std::string zerr = "ZERR  " + ff::i(n * (1 + centric), 8) + ff::x(2);
  for (int k = 0; k < 6; ++k)
    zerr += cellesd.set == 1 ? ff::f(cellesd.esd[ux(k)], 9, 5) : ff::f(0.005, 9, 3);
  out.push_back(zerr);
  // LATT by lattice code 1..7 (P, A, B, C, I, F, R), negative without a centre.
  static const int kLatt[8] = {1, 1, 5, 6, 7, 2, 4, 3};
  const int lattice = symblock.lattice >= 1 && symblock.lattice <= 7 ? symblock.lattice : 1;
  out.push_back("LATT " + ff::i(centric ? kLatt[lattice] : -kLatt[lattice], 2));
  if (n > 1) {
    const std::vector<std::string> texts = symmetry_operator_texts(n);
    for (int k = 2; k <= n; ++k) out.push_back("SYMM" + texts[ux(k - 1)].substr(4));
  }
  // SFAC order: atomic number 6, then 1, then the others in species order.
  const int ns = std::clamp(species.n_species, 0, kMaxSpecies);
  std::vector<int> order;
  for (int z : {6, 1})
    for (int s = 1; s <= ns; ++s)
      if (species.atomic_number[s - 1] == z) order.push_back(s);
  for (int s = 1; s <= ns; ++s)
    if (species.atomic_number[s - 1] != 6 && species.atomic_number[s - 1] != 1) order.push_back(s);
  std::vector<int> sfac_index(ux(kMaxSpecies) + 1, 0);
  std::string sfac = "SFAC  ";
  std::string unit = "UNIT  ";
  for (std::size_t p = 0; p < order.size(); ++p) {
    sfac_index[ux(order[p])] = static_cast<int>(p) + 1;
    sfac += ff::x(6) + symbol2(order[p]);
    unit += ff::i(species.n_in_cell[order[p] - 1], 8);
  }
  out.push_back(ff::pad(upper(sfac), 70));
  out.push_back(unit);
  for (const char* fixed : {"MERG      2", "OMIT      4", "L.S.      4", "LIST      1", "FMAP      2", "PLAN     25",
                            "FVAR    1.0"})
    out.push_back(fixed);
  const int na = atom_count();
  auto atom_fields = [](int i) {
    const auto& c = atomlist.coord[ux(i)];
    return ff::f(c[0], 10, 5) + ff::f(c[1], 10, 5) + ff::f(c[2], 10, 5) + ff::f(10.0 + c[4], 10, 5);
  };
  for (int i = 1; i <= na; ++i) {
    const int s = species_of(i);
    if (s == 0) continue;
    const int idx = s <= kMaxSpecies ? sfac_index[ux(s)] : 0;
    out.push_back(upper(label8(i).substr(0, 4)) + ff::i(idx, 5) + atom_fields(i) + ff::f(biso(i) / kEightPi2, 10, 5));
  }
  out.push_back(std::string(11, ' '));
  // The reflection format (4: F squared) and the closing record: a
  // refinement program's instruction parser wants both.  The unassigned
  // peaks follow the end, where such a program stops reading.
  out.push_back("HKLF      4");
  out.push_back("END");
  for (int i = 1; i <= na; ++i) {
    if (species_of(i) != 0) continue;
    const std::string num = i >= 1000 ? "***" : (i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i);
    out.push_back("Q" + num + ff::i(1, 5) + atom_fields(i) + ff::f(overall_b() / kEightPi2, 10, 5));
  }
  return out;
}

std::vector<std::string> crystals_records() {
  std::vector<std::string> out;
  const std::string title = title_trimmed();
  out.push_back("#title " + title);
  out.push_back("#quickstart ");
  const CellMet& m = cellmet;
  out.push_back("cell " + ff::f(m.a, 8, 3) + ff::f(m.b, 8, 3) + ff::f(m.c, 8, 3) + ff::f(m.alpha, 8, 2) +
                ff::f(m.beta, 8, 2) + ff::f(m.gamma, 8, 2));
  out.push_back("spacegroup " + ff::pad(std::string(symblock.sg_symbol, 16), 16));
  std::string content = "content ";
  for (int s = 1; s <= std::clamp(species.n_species, 0, kMaxSpecies); ++s) {
    if (s > 1) content += "  ";
    content += symbol2(s) + ff::i(species.n_in_cell[s - 1], 4);
  }
  out.push_back(content);
  std::string hkl(ff::rtrim(filenames.work[kSlotHkl]));
  if (hkl.empty()) hkl = " ";
  out.push_back("file " + hkl);
  out.push_back("format (3f4.0,2f8.2) ");
  out.push_back("end");
  out.push_back("# " + title);
  const int na = atom_count();
  out.push_back("# number of atoms = " + ff::i(na, 5) + " for set no. " + ff::i(fouropts.phase_set, 5) +
                "  final R value = " + ff::f(100.0 * fouropts.model_r, 7, 2) + "%");
  out.push_back("# ");
  out.push_back("#list 28 ");
  out.push_back("minima /fo/ = " + ff::f(word_to_real(reflhead.jobopts_word), 10, 3));
  out.push_back("end ");
  out.push_back("#list 5 ");
  const float scale = word_to_real(reflhead.data_words[1]);
  out.push_back("overall scale = " + ff::f(scale > 0.0f ? 1.0 / std::sqrt(scale) : 0.0, 10, 5));
  out.push_back("read natom = 0");
  out.push_back("end");
  out.push_back("#edit ");
  bool peaks = false;
  for (int i = 1; i <= na; ++i) {
    const auto& c = atomlist.coord[ux(i)];
    const std::string xyz = ff::f(c[0], 10, 4) + ff::f(c[1], 10, 4) + ff::f(c[2], 10, 4);
    if (species_of(i) != 0) {
      out.push_back("atom " + label8(i) + ff::x(5) + ff::f(1.0, 10, 4) + ff::f(biso(i) / kEightPi2, 10, 4) + xyz);
    } else {
      peaks = true;
      out.push_back("atom q " + ff::i(i, 4) + ff::x(5) + ff::f(1.0, 10, 4) + ff::f(overall_b() / kEightPi2, 10, 4) + xyz);
    }
  }
  if (peaks) out.push_back("select type ne q  ");
  for (const char* r : {"end", "#list 12", "block x's  u[iso] ", "end ", "#use last"}) out.push_back(r);
  return out;
}

std::vector<std::string> moldraw_records() {
  std::vector<std::string> out;
  out.push_back("TITLE");
  out.push_back(ff::pad(iounits.job_title, 68));
  out.push_back("CELL");
  out.push_back(cell6(10, 3));
  out.push_back("COSYMB");
  const int na = atom_count();
  struct Entry {
    long key;
    int i;
    int sp;
  };
  std::vector<Entry> order;
  for (int i = 1; i <= na; ++i) {
    const int code = atomlist.code[ux(i)];
    if (code >= 0) order.push_back({1000L * (code % 100) + i, i, code / 100});
    else order.push_back({10000L + i, i, 0});
  }
  std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  int r = 0;
  for (const Entry& e : order) {
    const auto& c = atomlist.coord[ux(e.i)];
    const std::string element = e.sp != 0 ? upper(symbol2(e.sp)) : "H";
    out.push_back(ff::i(++r, 4) + ff::x(2) + short_label(element, e.i) + ff::f(c[0], 10, 3) + ff::f(c[1], 10, 3) +
                  ff::f(c[2], 10, 3));
  }
  out.push_back("   0  0         0         0         0");
  out.push_back("GROUP");
  out.push_back(ff::pad(upper(no_blanks(std::string(symblock.sg_symbol, 16))), 16));
  out.push_back("SYMNUM");
  operator_records(out);
  out.push_back("  -1.       -1.       -1.        0   0   0       0   0   0       0   0   0 ");
  return out;
}

std::vector<std::string> schakal_records() {
  std::vector<std::string> out;
  out.push_back("TITLE" + ff::x(3) + ff::pad(iounits.job_title, 68));
  out.push_back("CELL" + ff::x(3) + cell6(10, 3));
  for (int i = 1; i <= atom_count(); ++i) {
    const int code = atomlist.code[ux(i)];
    if (code == 0) continue;
    const std::string element = code > 0 ? upper(symbol2(code / 100)) : "H";
    const auto& c = atomlist.coord[ux(i)];
    out.push_back("ATOM" + ff::x(3) + short_label(element, i) + ff::f(c[0], 10, 3) + ff::f(c[1], 10, 3) +
                  ff::f(c[2], 10, 3));
  }
  out.push_back("END");
  return out;
}

std::array<double, 9> cartesian_matrix(double a, double b, double c, double alpha, double beta, double gamma) {
  const double d = kPi / 180.0;
  const double ca = std::cos(alpha * d), sa = std::sin(alpha * d);
  const double cb = std::cos(beta * d), sb = std::sin(beta * d);
  const double cg = std::cos(gamma * d);
  const double cgs = (ca * cb - cg) / (sa * sb);
  const double sgs = std::sqrt(std::max(0.0, 1.0 - cgs * cgs));
  // Rows x, y, z; columns the images of a, b, c.
  return {a * sb, -b * sa * cgs, 0.0,  //
          0.0,    b * sa * sgs,  0.0,  //
          a * cb, b * ca,        c};
}

std::vector<std::string> cartesian_records() {
  std::vector<std::string> out;
  const int na = atom_count();
  out.push_back(ff::i(na, 5));
  out.push_back(title80());
  const CellMet& m = cellmet;
  const std::array<double, 9> M = cartesian_matrix(m.a, m.b, m.c, m.alpha, m.beta, m.gamma);
  for (int i = 1; i <= na; ++i) {
    const int s = species_of(i);
    const auto& c = atomlist.coord[ux(i)];
    std::string rec = (s == 0 ? std::string("Q ") : upper(symbol2(s))) + ff::x(3);
    for (int r = 0; r < 3; ++r)
      rec += ff::f(M[ux(3 * r)] * c[0] + M[ux(3 * r + 1)] * c[1] + M[ux(3 * r + 2)] * c[2], 15, 7);
    out.push_back(rec);
  }
  return out;
}

std::vector<std::string> coordinate_file_records() {
  std::vector<std::string> out;
  out.push_back(title80());
  out.push_back(cell6(10, 3));
  const int na = atom_count();
  out.push_back(ff::i(na, 5));
  const bool hydrogen_first = species.n_species >= 1 && species.atomic_number[0] == 1;
  for (int i = 1; i <= na; ++i) {
    const int s = species_of(i);
    std::string label = ff::pad(no_blanks((s == 0 ? std::string("Q ") : upper(symbol2(s))) + ff::i(i, 3)), 6);
    label[5] = ',';
    const auto& c = atomlist.coord[ux(i)];
    double r1 = 0.1, r2 = 0.1;
    int type = 7;
    if (s > 0) {
      const double rad = s <= kMaxSpecies ? species.species_radius[s - 1] : 0.0;
      r1 = 2.0 * rad + 0.3;
      r2 = rad / 3.0;
      type = hydrogen_first ? s - 1 : s;
    }
    out.push_back(label + ff::f(c[0], 10, 5) + ff::f(c[1], 10, 5) + ff::f(c[2], 10, 5) + ff::f(r1, 10, 5) +
                  ff::f(r2, 10, 5) + ff::i(type, 4));
  }
  out.push_back(ff::i(symblock.n_sym * (symblock.centric == 1 ? 2 : 1), 5));
  operator_records(out);
  static const char kLetter[8] = {'p', 'p', 'a', 'b', 'c', 'i', 'f', 'r'};
  const int lattice = symblock.lattice >= 1 && symblock.lattice <= 7 ? symblock.lattice : 1;
  out.push_back(std::string(1, kLetter[lattice]));
  return out;
}

int write_shelx() { return put_records(shelx_records(), iounits.export_unit); }
int write_crystals() { return put_records(crystals_records(), iounits.export_unit); }
int write_moldraw() { return put_records(moldraw_records(), iounits.export_unit); }
int write_schakal() { return put_records(schakal_records(), iounits.export_unit); }
int write_cartesian() { return put_records(cartesian_records(), iounits.export_unit); }
int write_vamo_end(int unit) { return io::write_line(unit, "#end"); }

}  // namespace pulx
