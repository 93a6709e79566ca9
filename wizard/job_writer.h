// The job file the New Project wizard writes.  Accepting a page packs its
// values into one section string ("@" after each value, "nAv" for a value
// that is not available); the page's writer turns the string into
// directive lines kept in the page's slot; GO writes the filled slots, in
// order, into "<structure>.pvx".  The writers are pure text: they need no
// display.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace pulx {

inline constexpr int kJobSlots = 12;
// The longest job line the card reader reads whole.
inline constexpr int kJobLineColumns = 80;

struct WizardJob {
  // Slots 0-6: General, Data, Extraction, Normal, Invariants, Phase,
  // Fourier; 7-11 stay empty.  Each holds whole lines, each ending "\n".
  std::array<std::string, kJobSlots> slots;
  std::string structure_name, job_title;
  std::string job_file_name, job_output_name;
  std::string working_folder;  // set when the General page is accepted
  int pattern_mode = 1;        // 1 powder pattern, 0 reflection file
  int stop_after = 0;          // the run ends after the Normal page's stages
  // How the wizard starts a job (run_job_from_gui in the program; a test
  // may record the call instead).
  std::function<int(const std::string& job, const std::string& listing, const std::string& kind)> run_job;
};
extern WizardJob wizardjob;
// Empty slots and texts, the modes at their start values; run_job kept.
void reset_wizardjob();

// The fields of a section string: the texts between the "@"s (the piece
// after the last "@" dropped).
std::vector<std::string> section_fields(const std::string& section);
// True for a field that carries a value ("nAv" and the empty text do not).
bool field_available(const std::string& field);

int write_job_header(const std::string& name, const std::string& title, bool init);
int write_data_section(const std::string& section, int mode);
int write_extraction_section(const std::string& section);
int write_normal_section(const std::string& section);
int write_invariants_section(const std::string& section);
int write_phase_section(const std::string& section);
int write_fourier_section(const std::string& section);

// The text of the job file: every non-empty slot in order, then
// "%continue" unless stop_after is on.
std::string job_file_text();
// Writes job_file_text() to the path: 1, or -1 when the file cannot be
// written whole (nothing is left behind then).
int write_job_file(const std::string& path);

// The indexing job's text from its section string (pattern file, format,
// record, thmin, thmax, step, wavelength, radiation, jump, double, alpha,
// histogram, peaks file or "-1").
std::string indexing_job_text(const std::string& section);
// Writes "nkaldotmp.pvx" in the current folder and runs it through
// run_job with kind "pvx".  0; -1 with the box "Error in open file: %s"
// when the file cannot be written (nothing runs then).
int write_indexing_job(const std::string& section);

// The name a job line gives for a file: relative to the folder when the
// file lies inside it, else the path as it is.
std::string job_path_for(const std::string& path, const std::string& folder);

}  // namespace pulx
