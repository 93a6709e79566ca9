// Shared blocks of job control: unit numbers and file constants
// (`iounits`), the run flags (`runstate`), the job switches, the job
// options other stages read (`jobopts`), the constants (`consts`) and the
// work-file names (`filenames`).  One instance each; reset_* restores the
// start values (tests, and a new run in one process).
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pulx {

inline constexpr int kTitleLength = 80;
inline constexpr int kMaxCommands = 200;

struct IoUnits {
  int job_unit = 5;                // the job file ("card reader")
  int listing_unit = 6;            // the log, later the listing ("line printer")
  int third_scratch_unit = 33;     // sequential scratch of the normalisation
  int seq_scratch_unit = 32;       // sequential scratch; also the jrel file
  int da_scratch_unit = 31;        // direct-access scratch
  int export_unit = 35;            // exports and copies of text files
  std::string job_title = std::string(kTitleLength, ' ');
  int spare_unit = 36;
  int host_flag = 0;               // 1 when the path separator is a backslash
  int store_unit = 30;             // binary structure file
  int aux_unit = 41;               // short reads of data files and pre-scans
  int reflection_unit = 34;        // reflection input (5 when they follow in the job)
  int record_length = 2048;        // handed to every sequential open
  int store_record_length = 512;   // words per record of the structure file
  int store_page_count = 0;        // min(42, store_record_length / 13), set at start
};
extern IoUnits iounits;
void reset_iounits();

struct RunState {
  int cmdhist_count = 0;
  std::array<int, 80> cmdhist{};   // 1-based, at most 79 codes
  int bannerdigit = 1;
  int gfxwanted = 1;
  int stepheight = 0;
  int winwidth = 760;
  int winheight = 628;
  int guiactive = 0;
  int stagecode = 10;
  int stagedigit = 0;
  std::string titleline = std::string(kTitleLength, ' ');
  std::array<std::string, kMaxCommands + 2> steptexts;  // 1-based, one per listed command
  // The two window words the %window pre-scan compares with.
  int prescan_width = 760;
  int prescan_height = 628;
  // Set when a job step (or the reading of a job) failed: the run then
  // exits with a non-zero status, whatever its last listing line says.
  int job_failed = 0;
  // The job loop's state between its calls (99 read the job, 100 run
  // its commands) and the store-created flag the card reader left.
  int loop_state = 99;
  int store_created = 0;
};
extern RunState runstate;
void reset_runstate();

// What save_job_remainder parked while a stage generates a rerun, so
// that every later step stays within bounds (core/job_reruns.h).
struct RerunState {
  bool active = false;
  bool failed = false;
  int start_ipos = 0;
  int start_ncmd = 0;
  int start_idir = 0;
  int lines = 0;  // directive lines parked
};
extern RerunState rerunstate;
void reset_rerunstate();

// Switches of job control that stages and the interface set.
struct JobFlags {
  int handover = 0;         // the interface continues the job; the executor stops
  int stepwaits = 0;        // a step waits on the "continue" toolbar
  int guirunstate = 0;      // a stage run started from the interface is in progress
  int choiceflag = 0;       // the job ended with %choice
  int changelabelflag = 0;  // %changelabel is listed
};
extern JobFlags jobflags;
void reset_jobflags();

// Options of the job kept between stages.  Later stages add their words.
struct JobOpts {
  int print_level = 0;
  int debug_level = 0;
  int debug_unit = 0;
  int reference_switch = 0;
  // The four list-6 header flags (extraction information).
  int pseudo_symmetry = 0;
  int patterson_info = 0;
  int probabilistic_estimation = 0;
  int fragment_info = 0;
  int fourier_present = 0;  // %fourier is in the job
  int menu_before_polyedra = 0;
  int menu_before_zmatrix = 0;
  int menu_before_sdirect = 0;
  int no_seminvariants = 0;  // set by sort_descending when it has no values
  int hmax = 0, kmax = 0, lmax = 0;
  int fragment_flag = 0;
  int neutron_flag = 0;
};
extern JobOpts jobopts;
void reset_jobopts();

// `kaldocard`: the directive data of the indexing stage.  Job control sets
// the peak flag and clears the chosen cell and trial at start; the
// indexing stage fills the rest from the %nkaldo directive lines.
inline constexpr int kKaldoControlLines = 50;
struct KaldoCard {
  int trial_or_cell_chosen = 0;  // the peak flag: an "extef" or "pea" directive was read
  int trial_number = 0;          // chosen trial (run) of the selection line; -999 after use
  int cell_number = 0;           // chosen cell of that run; -999 after use
  int vol_given = 0;             // a control line mentions "vol"
  int cem_given = 0;             // a control line mentions "cem"
  // The KALDO control lines, 1-based, 80 characters each (and room for
  // the automatic "wave=" line after 50 given ones).
  std::array<std::string, kKaldoControlLines + 2> control_lines;
  int n_control_lines = 0;
  int stop_switch = 0;           // a fatal error of the indexing run
};
extern KaldoCard kaldocard;
void reset_kaldocard();

// Constants of the run, set by init_state.
struct Consts {
  float pi = 3.1415927f;
  float twopi = 6.2831855f;
  float deg_to_rad = 0.017453294f;
  float rad_to_deg = 57.295776f;
  // sin(i * 0.01 degree) for i = 0 .. 44999; a cosine is 9000 entries on.
  std::vector<float> sine_table;
};
extern Consts consts;
// Fills `consts.sine_table` when it is not filled yet (start-up fills it;
// a routine that reads it may be called before, as the tests do).
void ensure_sine_table();

// The work files of a structure and the data files of the configuration.
inline constexpr int kWorkFiles = 16;
inline constexpr int kDataFiles = 8;
enum WorkSlot {
  kSlotBin = 1, kSlotHkl, kSlotXyz, kSlotRes, kSlotMod, kSlotEnw, kSlotFo0, kSlotFc, kSlotBmp,
  kSlotPow, kSlotPvx, kSlotCry, kSlotLi5, kSlotSha, kSlotOut, kSlotMol
};
enum DataSlot { kDataHlp = 1, kDataXen, kDataPal, kDataSpg, kDataCif, kDataPs, kDataGru, kDataEgr };

struct FileNames {
  std::array<std::string, kWorkFiles + 1> work;        // 1-based, trimmed names
  std::array<std::string, kWorkFiles + 1> extension;   // 1-based, 4 characters
  std::array<std::string, kDataFiles + 1> data_path;   // 1-based
  std::string config_folder;  // data folder followed by the separator
  char separator = '/';
  std::string default_job_extension = ".pvx";
  int testmode = 0;
};
extern FileNames filenames;
void reset_filenames();

// The recent projects of the interface (configuration lines 12-16).
struct RecentProjects {
  int count = 0;
  std::array<std::string, 5> names;
};
extern RecentProjects recentprojects;

// The four display switches of configuration line 11.
struct DispFlags {
  std::array<int, 4> flags{};
};
extern DispFlags dispflags;

}  // namespace pulx
