// Shared blocks of the map stages that the map transforms read and write.
//
// They belong to the Fourier and Patterson stages, which sit above the
// numerical library; the fields here are the ones the transforms need, and
// those stages add their own fields to these blocks.
#pragma once

#include <cstdint>
#include <vector>

namespace pulx {

// The map grid.
struct MapGrid {
  int ncoef = 0;  // coefficients in the coefficient file (0 after an in-memory synthesis)
  int nx = 0;     // grid points along x, y and z
  int ny = 0;
  int nz = 0;
  // Words of the Fourier stage.
  int set_number = 0;               // phase set of the map; 1000 "kno", 1001 "tan"
  float grid_spacing = 0.33333334f; // grid spacing, angstrom
  int peak_count = 0;               // peaks the model keeps (nwant after the search)
  int nwant = 0;                    // wanted peaks of the search
  int nwant2 = 0;                   // peaks kept when the table overflows
};
extern MapGrid mapgrid;
void reset_mapgrid();

// Map-section control.
struct MapSect {
  float scale = 1.0f;     // multiplies the map before it is rounded to integers
  int hmax = 0;           // largest |h|, |k| and l among the coefficients
  int kmax = 0;
  int lmax = 0;
  int print_level = 100;  // values above a tenth of it are marked "**"
  int print_unit = 0;     // 0: no section print, else the listing unit
  float fx = 1.0f;        // print limits, fractions of the cell edges
  float fy = 1.0f;
  float fz = 1.0f;
  float fwhm = -1.0e-6f;  // FWHM value of the Fourier stage; negative: not given
};
extern MapSect mapsect;
void reset_mapsect();

// Section layout of the map print: 1 sections of constant y (rows z,
// columns x), 2 constant x (rows z, columns y), 3 constant z (rows x,
// columns y).
struct SectionLayout {
  int code = 1;
};
extern SectionLayout section_layout;
void reset_section_layout();

// Extremes of the last map section file and the normalisation of the
// inverse transform.
struct FftSym {
  float map_max = -10000000.0f;
  float map_min = 10000000.0f;
  float norm = 0.0f;  // 1 / (nx ny nz)
};
extern FftSym fftsym;
void reset_fftsym();

// Density-modification statistics read by the truncation.
struct EdmStat {
  float keep_fraction = -0.00000001f;  // fraction of map points to keep; negative: none given
  int cycle = 0;                       // cycle of the density modification, from 1
  float density_scale = 1.0f;          // divides the threshold in the cycle report
  // Settings of the %fourier directives for density modification and the
  // E-map recycling.
  int print_off = 0;          // "nopr"
  int coefficient_kind = 0;   // "2fof" 0, "eobs" 1, "2eoe" 2
  int squaring = 0;           // "squa"
  int heavy = 2;              // "heav" 1
  int recycling_mode = 0;     // "recyed" 2, "recyfo" 3
  int stop_count[2] = {10, 10};
  int idel = 5;
  int isma = 4;
  int weighting = 0;
  float reflection_threshold = 0.5f;  // "thrw"
  float e_threshold = 0.8f;           // "thre"
  int pass_count[2] = {5, 6};         // "ninv"
  int set_count[2] = {0, 0};          // "nset" / "set"
  float sogf = 1.0f;
  float sogi = -1.0e-7f;
  int sogf_given = 0;
  int sogi_given = 0;
};
extern EdmStat edmstat;
void reset_edmstat();

// Fourier-stage options read by the truncation and, for the model, by the
// %menu stage and the structure files.  Model R, the model's cycle count,
// the E-map cycle count, the EDM switch and the EDM R travel with the model
// as the five recycling words of the snapshot and list 15 (in that order,
// bit for bit; model/structure_model.h binds them).
struct FourOpts {
  int edm_mode = 1;  // density-modification mode, 1 or 2
  int menu_kind = -1;        // %menu output: -1 none, 0 SHELX-type, 1 Moldraw, 2 Schakal, 3 MOLPLO, 4 XYZ
  float model_r = 0.0f;      // R of the model, a fraction
  int model_cycle = 0;       // the model's cycle count
  int emap_cycle = 0;        // the E-map cycle count
  int edm_switch = 0;        // 1 when density modification was selected
  float edm_r = 0.0f;        // R of density modification, a fraction
  int phase_set = 0;         // the phase-set number of the model
  // Map search and recycling words of the Fourier stage.
  int peaks_kept = 300;        // capacity of the peak table of the map search
  int work_limit = 25100;      // words of the three-section ring
  float merge_distance = 0.85f;  // angstrom
  int peaks_to_search = 0;     // 0: derived from the cell content
  int n_projections = 0;       // cluster projections printed
  int menu_format = 0;
  int recycle_count = 20;
  int recycling_word = 0;      // recycling mode, cleared by the directive reader
  float default_b = 0.0f;      // isotropic B of new peaks
  int fragment_unit = 0;       // signed unit of a fragment file
};
extern FourOpts fouropts;
void reset_fouropts();

// The hkl index table of the coefficient writer: for the linear index
// i = h (2 kmax + 1)(2 lmax + 1) + k (2 lmax + 1) + l of a point of the index
// box, entry |i| (element |i| - 1) holds the reflection number, signed by
// the member of its Friedel pair that was written; 0 where there is none.
extern std::vector<std::int32_t> hkl_index_table;

// Amplitudes of the inverse Patterson transform, entry n (element n - 1)
// for reflection n; the Patterson stage sizes it to its reflection count.
extern std::vector<float> inverse_amplitudes;

void reset_map_blocks();

}  // namespace pulx
