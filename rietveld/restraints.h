// The restraints of the Rietveld refinement: soft geometric conditions on
// phase 1's model that the least squares treats as further observations.
// A distance between two atoms, an angle at the middle one of three, and
// the planarity of a group.  Their residuals and derivatives, their place
// in the normal equations, the automatic weights and the restraint table
// of the listing.
//
// The records are the store's `restrlist` (list 31; store/pattern_lists.h),
// the weights model/'s `restrwgt`, the work areas `restrwork`
// (rietveld/cycle_blocks.h).  Coordinates are phase 1's atom parameters
// (rietprof.atom_par, which the atom list holds during a build); the
// metric is that of phase 1's cell.
//
// The plane restraint drives det S to 0, S = sum d_m d_m^T the scatter of
// the plane's fractional positions d_m about their centroid: residual
// -det S, derivative g_m = 2 adj(S) d_m for atom m, blocks W3 / s^2
// g_m g_m'^T between every pair of the plane's atoms (each atom with itself
// included), right-hand side W3 / s^2 (-det S) g_m.  The listing shows the
// mean distance of the atoms from their best plane (Angstrom).
#pragma once

#include <string>

namespace pulx {

// Phase 1's cell into the shared cell record (`cellmet`) and its metric G
// into restrwork.metric.
void restraint_metric_from_phase();
// G* (rietphase.gstar) from the reciprocal cell of `cellpar`.
void reciprocal_metric();
// sqrt((x - y)^T G (x - y)); G in column order.
float phase_metric_distance(const float x[3], const float y[3], const float G[9]);
// The angle at y between x and z, radians (the cosine limited to -1 .. 1).
float phase_metric_angle(const float x[3], const float y[3], const float z[3], const float G[9]);

// The terms of one restraint k (1-based record number) and plane p.
void distance_restraint_term(int i, int j, double target, double sigma, int k);
void angle_restraint_term(int i, int j, int l, double target, double sigma, int k);
void plane_restraint_term(int first_word, double sigma, int k, int p);
// Every record's residual and normal-equation pieces (metric first).
void restraint_terms();

// Whether the list fits the work areas: at most 100 records, 10 planes of
// 3 to 50 atoms, atoms 1 .. phase 1's atom count, sigma above 0, records
// of known kinds within the list.  False with a listing line naming the
// record.
bool restraint_list_usable();
// Adds the restraints to A and b of the current normal equations (the
// columns from the atom-slot table of the build; first_atom_slot 50).
// status -1 when the list is not usable (restraint_list_usable).
void add_restraints_to_normal_equations(int first_atom_slot, int& status);
// New `restrwgt` from the residuals of the last build.
void restraint_autoweight();
// The restraint table (the listing unit, normally 6).
void list_restraint_deviations(int unit);

// The mean distance (Angstrom) of the atoms of the plane record starting
// at word w from their best plane, from phase 1's coordinates now.
double plane_mean_distance(int first_word);

// A line to a listing unit (6: the listing).
void write_riet_line(int unit, const std::string& text);

}  // namespace pulx
