// Psi-e relations, the expected alphas of the trials and the phases of the
// reflections that follow the strongest ones.
//
// psi_e_alpha_setup runs once per multisolution run: for every phasing
// reflection the alpha its triplets and quartets should give and the
// spread of that alpha, the same expectations for the psi-zero groups
// (list 9: one group per weak reflection) and for the psi-e reflections
// (list 24: a reflection weaker than the phasing ones, linked to two
// phasing reflections).  The trial statistics compare the alphas of a
// trial with them.
//
// list_psie_phases is what the Fourier stage calls after a set of phases
// has been refined: phases and weights of the psi-e reflections from those
// of the phasing reflections, which extend the next synthesis.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pulx {

// The concentration scale x = sqrt(L) sum n Z^3 / (sum n Z^2)^(3/2) of the
// cell content (scattering lengths for neutron data), as the invariants
// stage computes it for its triplets.
float phase_concentration_scale();

// t and u of a relation of concentration kappa: centrosymmetric
// t = tanh(kappa), u = 1 - t^2; otherwise t = I1/I0(kappa),
// u = 1 - (1/kappa + t) t.
void expected_alpha_terms(float kappa, bool centric, float& t, float& u);

// The weak reflection of each psi-zero group, found by its indices: a
// group's triplets close on h_weak = -(s_j h_j R_a + s_k h_k R_b) for some
// operators; the weak reflections are those of the compact table after the
// phasing reflections.  `records` holds the (s_j j, s_k k) pairs of each
// group in list order (groups in list order too).  Returns, per group, the
// compact-table position of its weak reflection (0 when none matches).
std::vector<int> match_psizero_groups(const std::vector<std::vector<std::array<int, 2>>>& records);

// Fills psiedata (Part of the multisolution set-up).  centric_word is the
// centrosymmetry word of the space group, g the concentration scale.
// Missing lists 9 and 24 are no error.  Returns 0, or -1 when a list cannot
// be read.
int psi_e_alpha_setup(int centric_word, float g);

// The Fourier stage's reflection columns that list_psie_phases reads and
// extends: entries 0..n-1 are the phasing reflections (phase in degrees,
// weight, |E|, packed index h 262144 + (k + 256) 512 + (l + 256)); the
// psi-e reflections are appended (their word 5 of the reflections list in
// `word5`).
struct PsiEColumns {
  std::vector<int> phase;
  std::vector<float> weight;
  std::vector<float> e;
  std::vector<std::int32_t> index_code;
  std::vector<std::int32_t> word5;
};

// Phases and weights of the psi-e reflections of list 24 from the phasing
// reflections' ones; appends them to the columns (|E| times weight) and
// returns their mean phase error, weighted mean phase error against the
// reference phases and the number determined.  `count` in: NR; out: NR
// plus the number of psi-e reflections (unchanged when list 24 is absent).
// Returns 0, or -1 when a list cannot be read.
int list_psie_phases(PsiEColumns& columns, int& count, float& mean_error, float& weighted_error, int& n_determined);

}  // namespace pulx
