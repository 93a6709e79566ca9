// Module state of the invariants stage: its options, the summary counts,
// the stage reflection table with the all-reflection table, and the
// look-up tables of the triplet search (equivalents and `isr`).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pulx {

inline constexpr int kStagePositions = 800;      // strongest + weakest (or following)
inline constexpr int kMaxStrongest = 499;
inline constexpr int kMaxWeakest = 300;
inline constexpr int kIsrCapacity = 100000;

// Options of one %invariants command (directive defaults, then adjusted by
// the reflection set-up).
struct InvOptions {
  int esti = 0;          // probabilistic |E| estimation wanted
  int ypsi = 0;          // psi-e relationships wanted
  int histogram = 1;     // histogram matching of the |E| estimation ("nohi" clears)
  int sigma2 = 1;        // sigma2 triplets ("nsig" clears)
  int cochran = 0;       // "coch": keep the Cochran estimate
  int p10 = 1;           // P10 flag: 1 P10, 2 Cochran classification only, 0 off
  int quartets = 1;      // "nqua" clears
  int psizero = 1;       // "npsi" clears (and the quartets)
  double emin = 0.0;     // minimum E of the strongest (0 taken as 1.0)
  int nrtr = 0;          // number of strongest reflections (0 automatic)
  double corr = 99999.0; // w-w-w coefficient under pseudo-translation
  double gmin = 0.6;     // positive limit
  int pten = 0;          // triplets P10 is applied to (0 all)
  double fwhm = 0.5;     // width fraction of the |E| estimation
  int print = 0;         // print level of every section
  int numk = 0;          // free vectors of P10 (0 automatic, -1 Cochran)
  double emax = 0.3;     // maximum E of the weakest
  int nlar = 0;          // strongest that combine with the weak ones (0 automatic)
  int nrps = 0;          // weakest (or following) reflections (0 automatic)
  // Class limits and capacities of the P10 classification.
  double enantio_limit = 0.2;
  double negative_limit = -0.2;
  int enantio_capacity = 500;
  int negative_capacity = 500;
  // Capacity of the relation table: sigma2 and psi-e, psi-zero.
  int relation_capacity = 10000;
  int psizero_capacity = 4000;
  // Values of the quartet set-up, set with the directive defaults and by
  // the reflection set-up.
  double q_emin = 1.0;
  int q_100 = 100, q_7 = 7, q_300 = 300, q_40 = 40;
  double q_3 = 3.0, q_02 = 0.2;
  int q_2000 = 2000, q_500a = 500, q_500b = 500, q_500c = 500;
  int psizero_stored = 0;
  // Classes after P10: first position and count.
  int pos_first = 0, pos_count = 0;
  int enantio_first = 0, enantio_count = 0;
  int neg_first = 0, neg_count = 0;
  // Print levels of the four sections.
  std::array<int, 4> section_print{};
};
extern InvOptions invopts;
void reset_invopts();

// Summary rows of the stage, in this order.
enum SummaryRow {
  kPositiveTriplets = 0,
  kNegativeTriplets,
  kEnantioTriplets,
  kPsiZeroTriplets,
  kPsiETriplets,
  kNegativeQuartets,
  kEnantioQuartets,
};
struct InvSummary {
  std::array<int, 7> calculated{};
  std::array<int, 7> stored{};
  void clear() { calculated.fill(0), stored.fill(0); }
};

// One position of the stage reflection table.
struct StageReflection {
  int h = 0, k = 0, l = 0;
  int e100 = 0;        // INT(100 E + 0.5)
  float e = 0;         // E as stored
  int phase = 0;       // known phase of a reference structure, degrees (0 without)
  int pseudo = 0;      // INT(1000 pseudo-translation factor)
  int restriction = 1; // 1 any phase, 2..13: 15 (c - 1) or that + 180 degrees
};

// One reflection of the reflections list (list 7) as the stage reads it.
struct ListReflection {
  int h = 0, k = 0, l = 0;
  float e = 0;
  std::int32_t code = 0;  // record word 5: restriction code and reference phase in the low 15 bits
};

// The values of the reflections-list head the stage uses.
struct ListHeadValues {
  int n = 0;            // reflections
  int nref = 0;         // largest E values (NREF)
  int nzro = 0;         // smallest E values (NZRO)
  int pseudo = 0;       // pseudo-translation conditions found by the normalisation
  std::int32_t seed = 0;  // seed word, written back unchanged
  int hmax = 0, kmax = 0, lmax = 0;
  int reference = 0;    // reference-structure switch
  int fragment = 0;     // fragment information in use
  int neutron = 0;
  double x = 0.0;       // concentration scale sigma3 / sigma2^(3/2)
};

// The stage reflection table and the all-reflection table.
struct InvReflections {
  std::vector<StageReflection> pos;   // positions 1.. (element 0 unused)
  std::vector<ListReflection> all;    // every reflection of the list, in list order (element 0 unused)
  std::vector<float> all_factor;      // pseudo factor of the all-reflection table
  int total = 0;
  int nrtr = 0;      // strongest positions 1..nrtr
  int nrps = 0;      // weakest (or following) positions nrtr+1..nrtr+nrps
  int nlar = 0;
  int numk = 0;
  int following = 0; // number of following reflections (psi-e mode)
  double emin = 1.0, emax = 0.3;
  double x = 0.0;    // concentration scale
  int nstar = 0;     // INT(1 / x^2 + 0.05): equal atoms per primitive cell
  int n_ops = 0;     // operators used for the equivalents (the listed ones)
  int n_equiv = 0;   // equivalent positions (operators times 2 when centric)
  int centric = 0;
  int reference = 0;
  double gmin_sigma2 = 0.0;  // Gmin of the last sigma2 set-up
  int last_g1000 = 0;        // INT(1000 G) of the last entry of the last sigma2 set-up
};
extern InvReflections invrefl;
void reset_invrefl();

// Look-up tables of the triplet search.  The equivalents table is sized to
// the data: one row per strong position, one column per operator.
struct InvTables {
  std::vector<std::int32_t> isr;      // isr[|s|], 1..max_super
  std::vector<std::int32_t> eq_super; // super-index of h R_j (0: repeated)
  std::vector<std::int32_t> eq_word;  // ((k'+64)128 + (l'+64))32 + t (or the P10 form)
  int rows = 0, ops = 0;
  std::int32_t& super(int i, int j) { return eq_super[static_cast<std::size_t>((i - 1) * ops + (j - 1))]; }
  std::int32_t& word(int i, int j) { return eq_word[static_cast<std::size_t>((i - 1) * ops + (j - 1))]; }
};
extern InvTables invtab;
void reset_invtab();

}  // namespace pulx
