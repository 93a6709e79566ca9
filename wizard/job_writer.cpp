/*
 * Turns the section strings of the wizard pages into the directive text of a job file. Each page
 * writer steps through its string with a Fields reader, so the order of the next() calls is the
 * layout of the string, and an optional group is read only when the field before it announces it.
 * Several values that equal a default are left out. The finished text replaces the page's slot in
 * wizardjob, and job_file_text joins the slots. The indexing job goes its own way: its text is
 * built from a separate string, written and started at once, without touching the slots.
 */
#include "wizard/job_writer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <strings.h>

#include "gui/message_boxes.h"

namespace pulx {

WizardJob wizardjob;

void reset_wizardjob() {
  // The callback is moved out and back because assigning a fresh WizardJob would empty it, and
  // write_indexing_job could then start nothing.
  auto run = std::move(wizardjob.run_job);
  wizardjob = WizardJob{};
  wizardjob.run_job = std::move(run);
}

namespace {

std::string strip(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

bool blank(const std::string& s) { return strip(s).empty(); }

// Text without a leading number, "nAv" included, gives 0, and "1.5" gives 1.
int integer_of(const std::string& s) { return std::atoi(s.c_str()); }

// The field's number, or none when it does not read as one.
bool number_of(const std::string& s, double& v) {
  const std::string t = strip(s);
  if (t.empty()) return false;
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it cannot use, so "0.1x" is refused although it begins
  // with a number.
  return end && *end == '\0';
}

// Compares values, not spelling: "0.10" and ".1" both equal 0.1. Text that is not a number equals
// nothing, so a caller testing for a default still writes it.
bool equals_number(const std::string& s, double want) {
  double v = 0;
  return number_of(s, v) && v == want;
}

// Reads the fields in order; a missing field reads as "nAv".
struct Fields {
  std::vector<std::string> f;
  std::size_t at = 0;
  explicit Fields(const std::string& section) : f(section_fields(section)) {}
  // Reading past the end is harmless: a short section gives "nAv" for the rest, which
  // field_available refuses.
  std::string next() { return at < f.size() ? f[at++] : std::string("nAv"); }
};

void line(std::string& out, const std::string& text) { out += text + "\n"; }

}  // namespace

// An empty piece between two "@" is kept as a field, so later fields hold their positions: "a@@b@"
// gives "a", "" and "b", while "a@b" gives only "a".
std::vector<std::string> section_fields(const std::string& section) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = section.find('@', start);
    if (at == std::string::npos) break;
    out.push_back(section.substr(start, at - start));
    start = at + 1;
  }
  return out;
}

// A field of spaces counts as available, which is why the writers add a blank() test where an
// empty entry must not give a line.
bool field_available(const std::string& field) { return !field.empty() && field != "nAv"; }

int write_job_header(const std::string& name, const std::string& title, bool init) {
  wizardjob.structure_name = name;
  // indexing_job_text takes its "%job" line from this title, so the header has to be written
  // before an indexing job.
  wizardjob.job_title = title;
  std::string s = "%structure " + name + "\n%job " + title + "\n";
  if (init) s += "%init\n";
  wizardjob.slots[0] = s;
  return 0;
}

int write_data_section(const std::string& section, int mode) {
  Fields in(section);
  std::string s = "%data\n";
  const std::string file = in.next();
  const std::string format = in.next();
  line(s, (mode == 1 ? "pattern " : "ref2    ") + file);
  // The default format, which depends on the mode, is not written; the case of its letters does
  // not matter.
  if (strcasecmp(format.c_str(), mode == 1 ? "(10F8.0)" : "(3I4,2F15.4)") != 0) line(s, "format " + format);
  if (mode == 1) {
    const std::string record = in.next();
    const std::string jump = in.next();
    const std::string dbl = in.next();
    const std::string alpha = in.next();
    std::string histogram = "nAv";
    // The histogram field exists only after "alpha". Reading it in the other case would swallow
    // thmin and shift every later field by one.
    if (alpha == "alpha") histogram = in.next();
    const std::string thmin = in.next(), thmax = in.next(), step = in.next();
    if (field_available(record) && !blank(record)) line(s, "record " + record);
    if (field_available(jump)) line(s, "jump");
    if (field_available(dbl)) line(s, "double");
    if (field_available(alpha)) {
      line(s, "alpha");
      if (field_available(histogram)) line(s, "histogram " + histogram);
    }
    line(s, "range " + thmin + " " + thmax + " " + step + " ");
  }
  const std::string space = in.next();
  if (space.find("find") != std::string::npos)
    line(s, "findspace");
  else
    line(s, "space " + space);
  std::string cell = "cell ";
  for (int i = 0; i < 6; ++i) cell += in.next() + " ";
  line(s, cell);
  // Each row is a pair of fields: "2@C@6@H@12@" reads four more and gives "content C 6 H 12 ". A
  // count of 0 reads none, and the radiation field comes next.
  const int rows = integer_of(in.next());
  std::string content = "content ";
  for (int i = 0; i < 2 * rows; ++i) content += in.next() + " ";
  line(s, content);
  const std::string radiation = in.next();
  if (radiation != "xrays") line(s, radiation);
  line(s, "wave " + in.next());
  wizardjob.slots[1] = s;
  return 0;
}

int write_extraction_section(const std::string& section) {
  Fields in(section);
  std::string s = "%extract\n";
  // All ten fields are read before the first test, so a value left out of the text still uses up
  // its place in the string.
  const std::string interval = in.next(), poly = in.next(), zero = in.next(), width = in.next();
  const std::string nosingle = in.next(), nocell = in.next(), cycles = in.next(), damping = in.next();
  const std::string profile = in.next(), speed = in.next();
  if (field_available(interval) && integer_of(interval) != 1) line(s, "interval " + interval);
  if (field_available(poly) && integer_of(poly) != 1) line(s, "polynomial " + poly);
  if (field_available(zero) && !blank(zero)) line(s, "zeroprofile " + zero);
  if (field_available(width) && !blank(width)) line(s, "width " + width);
  if (field_available(nosingle)) line(s, "nosingle");
  if (field_available(nocell)) line(s, "nocell");
  if (field_available(cycles) && integer_of(cycles) != 1) line(s, "ncycle " + cycles);
  if (field_available(damping) && !blank(damping) && !equals_number(damping, 0.1)) line(s, "damping " + damping);
  // For profile and speed the field is itself the directive word; "pearson" and "default" are the
  // values that need no line.
  if (field_available(profile) && profile != "pearson") line(s, profile);
  if (field_available(speed) && speed != "default") line(s, speed);
  wizardjob.slots[2] = s;
  return 0;
}

// The map printing fields: "map", three limits, the three section words;
// or one "nAv".
static void map_lines(Fields& in, std::string& s, bool limits_only_when_first) {
  const std::string map = in.next();
  // Without "map" only this one field has been used; with it, six more follow.
  if (map != "map") return;
  const std::string l1 = in.next(), l2 = in.next(), l3 = in.next();
  const std::string lx = in.next(), ly = in.next(), lz = in.next();
  line(s, "map");
  // The Normal page passes false and gets its limits in any case; the Fourier page passes true and
  // gets them only when the first is filled in.
  if (!limits_only_when_first || !blank(l1)) line(s, "limits " + l1 + " " + l2 + " " + l3 + " ");
  for (const std::string* w : {&lx, &ly, &lz})
    if (field_available(*w)) line(s, *w);
}

int write_normal_section(const std::string& section) {
  Fields in(section);
  std::string s = "%normal\n";
  const std::string nrefl = in.next(), nzro = in.next(), tf = in.next();
  if (field_available(nrefl)) line(s, "nreflections " + nrefl);
  if (field_available(nzro)) line(s, "nzro " + nzro);
  if (field_available(tf)) line(s, "bfactor " + tf);
  const std::string pref = in.next();
  // "pref_udef" brings five more fields, the number and four plane values; "pref_auto" writes
  // nothing, and any other value turns into "nopreferred".
  if (pref == "pref_udef") {
    const std::string n = in.next();
    std::string plane = "plane ";
    for (int i = 0; i < 4; ++i) plane += in.next() + " ";
    line(s, "npla " + n);
    line(s, plane);
  } else if (pref != "pref_auto") {
    line(s, "nopreferred");
  }
  const std::string pseudo = in.next();
  if (pseudo == "pseudo_udef") line(s, "pseudotranslational " + in.next());
  const std::string nopseudo = in.next();
  if (nopseudo.find("off") == std::string::npos) line(s, "nopseudo");
  const std::string patterson = in.next();
  // The Patterson section shares the Normal page's slot, and its further fields are read only when
  // this one is available.
  if (field_available(patterson)) {
    line(s, "%Patterson");
    const std::string peaks = in.next();
    if (field_available(peaks)) line(s, "peaks " + peaks);
    const std::string coefficient = in.next();
    if (field_available(coefficient)) line(s, coefficient);
    map_lines(in, s, false);
    // stop_after is read here as well as in job_file_text, so it must be set before this page is
    // written; a later change would not reach the slot.
    if (wizardjob.stop_after) line(s, "%end");
  }
  wizardjob.slots[3] = s;
  return 0;
}

int write_invariants_section(const std::string& section) {
  Fields in(section);
  std::string s = "%invar\n";
  const std::string formula = in.next();
  const std::string n = in.next(), gmin = in.next(), emin = in.next();
  const std::string quartets = in.next();
  if (formula == "cochran") line(s, "cochran");
  if (field_available(n) && !blank(n)) line(s, "nrtriplets " + n);
  if (field_available(gmin) && !blank(gmin)) line(s, "gmin " + gmin);
  if (field_available(emin) && !blank(emin)) line(s, "emin " + emin);
  if (field_available(quartets)) line(s, "nquartets");
  const std::string psi1 = in.next();
  // psi2 and psi3 are read only when psi1 is available; they end the string, so nothing after them
  // can shift.
  if (field_available(psi1)) {
    const std::string psi2 = in.next(), psi3 = in.next();
    line(s, "nrpsizero " + psi1);
    line(s, "nlarge " + psi2);
    line(s, "emax " + psi3);
  }
  wizardjob.slots[4] = s;
  return 0;
}

int write_phase_section(const std::string& section) {
  Fields in(section);
  std::string s = "%phase\n";
  std::string pairs[3][2];
  for (auto& p : pairs) p[0] = in.next(), p[1] = in.next();
  const std::string random = in.next(), seed = in.next(), trials = in.next();
  const std::string symbols = in.next(), permute = in.next(), specials = in.next();
  const std::string min1 = in.next(), min2 = in.next(), yneg = in.next(), yngq = in.next();
  std::string origin;
  // Filled pairs join one line and a blank one is skipped: "3 1 0" with "90", a blank pair, then
  // "0 1 2" with "180" give "origin 3 1 0 90 0 1 2 180 ".
  for (auto& p : pairs)
    if (field_available(p[0]) && !blank(p[0])) origin += p[0] + " " + p[1] + " ";
  if (!origin.empty()) line(s, "origin " + origin);
  if (field_available(random) && !blank(random)) line(s, "random " + random);
  if (field_available(seed) && !blank(seed) && integer_of(seed) != 67543) line(s, "seed " + seed);
  if (field_available(trials) && !blank(trials) && integer_of(trials) != 100) line(s, "maxtrials " + trials);
  if (field_available(symbols) && integer_of(symbols) != 5) line(s, "symbols " + symbols);
  if (field_available(permute) && !blank(permute)) line(s, "permute " + permute);
  if (field_available(specials) && integer_of(specials) != 1) line(s, "specials " + specials);
  // Written when either value differs from its default (1.0 and 10 sets):
  // a changed number of sets alone is not dropped.
  if (field_available(min1) && field_available(min2) && !blank(min1) && !blank(min2) &&
      (!equals_number(min1, 1.0) || integer_of(min2) != 10))
    line(s, "minform " + min1 + " " + min2);
  if (field_available(yneg)) line(s, "yneg");
  if (field_available(yngq)) line(s, "yngq");
  wizardjob.slots[5] = s;
  return 0;
}

int write_fourier_section(const std::string& section) {
  Fields in(section);
  std::string s = "%fourier\n";
  const std::string set = in.next(), peaks = in.next(), fwhm = in.next(), recycle = in.next();
  if (field_available(set) && integer_of(set) != 1) line(s, "set " + set);
  if (field_available(peaks) && !blank(peaks)) line(s, "peaks " + peaks);
  if (field_available(fwhm) && !blank(fwhm) && !equals_number(fwhm, 0.9)) line(s, "fwhm " + fwhm);
  if (field_available(recycle) && integer_of(recycle) != 0) line(s, "recycle " + recycle);
  map_lines(in, s, true);
  wizardjob.slots[6] = s;
  return 0;
}

// Slots hold whole lines, so they can simply be joined. Their order is fixed by index, whatever
// order the pages were accepted in, and a page accepted twice appears once.
std::string job_file_text() {
  std::string s;
  for (const auto& slot : wizardjob.slots) s += slot;
  if (!wizardjob.stop_after) s += "%continue\n";
  return s;
}

namespace {

// Success is 1, not 0 as in the section writers, so callers test for a negative result. Opening
// empties an existing file, so its old text is lost even when the write then fails.
int write_whole(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return -1;
  out << text;
  out.close();
  if (out.fail()) {
    std::remove(path.c_str());
    return -1;
  }
  return 1;
}

}  // namespace

int write_job_file(const std::string& path) { return write_whole(path, job_file_text()); }

std::string indexing_job_text(const std::string& section) {
  Fields in(section);
  const std::string file = in.next(), format = in.next(), record = in.next();
  const std::string thmin = in.next(), thmax = in.next(), step = in.next(), wave = in.next();
  const std::string radiation = in.next();
  // A braced list is evaluated from left to right, so the three words keep their order in the
  // string.
  const std::string words[3] = {in.next(), in.next(), in.next()};
  const std::string histogram = in.next(), peaks = in.next();
  std::string s = "%job " + wizardjob.job_title + "\n%init\n%struct nkaldotmp\n%data\n";
  if (peaks.find("-1") != std::string::npos)
    line(s, "peaksearch");
  else
    line(s, "extefile " + peaks);
  line(s, "pattern " + file);
  if (strcasecmp(format.c_str(), "(10F8.0)") != 0) line(s, "format " + format);
  if (field_available(record) && !blank(record)) line(s, "record " + record);
  line(s, "range " + thmin + " " + thmax + " " + step + " ");
  line(s, "wavelength " + wave);
  if (radiation != "xrays") line(s, radiation);
  for (const auto& w : words)
    if (field_available(w)) line(s, w);
  if (field_available(histogram)) line(s, "histogram " + histogram);
  line(s, "%nkaldo");
  line(s, "%end");
  return s;
}

int write_indexing_job(const std::string& section) {
  const std::string text = indexing_job_text(section);
  if (write_whole("nkaldotmp.pvx", text) < 0) {
    // An old "nkaldotmp.pvx" left in the folder must not run instead.
    message_box("Error", "nkaldotmp.pvx", 18);
    return -1;
  }
  // Calling an empty std::function would throw, so without a callback the file is just written.
  // The result of run_job is not passed on: 0 means only that the file was written.
  if (wizardjob.run_job) wizardjob.run_job("nkaldotmp.pvx", "nkaldotmp.out", "pvx");
  return 0;
}

std::string job_path_for(const std::string& path, const std::string& folder) {
  if (folder.empty()) return path;
  std::string f = folder;
  if (f.back() != '/') f += '/';
  // The added "/" keeps a sibling folder apart: with folder "/d/run", "/d/run/a.dat" becomes
  // "a.dat" but "/d/run2/a.dat" stays whole. The path must be longer than the folder, so the
  // result is never empty here.
  if (path.size() > f.size() && path.compare(0, f.size(), f) == 0) return path.substr(f.size());
  return path;
}

}  // namespace pulx
