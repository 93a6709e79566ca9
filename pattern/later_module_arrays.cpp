#include "pattern/later_module_arrays.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>

#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

template <class T>
bool ModuleTable<T>::allocate(int n1, int n2, int n3) {
  const int e[3] = {std::max(n1, 0), std::max(n2, 0), std::max(n3, 0)};
  if (take_forced_module_failure()) return false;
  const std::size_t n = static_cast<std::size_t>(e[0]) * static_cast<std::size_t>(e[1]) * static_cast<std::size_t>(e[2]);
  try {
    std::vector<T> fresh(n, T{});
    data_.swap(fresh);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  for (int d = 0; d < 3; ++d) ext_[d] = e[d];
  allocated_ = true;
  return true;
}

template <class T>
bool ModuleTable<T>::release() {
  if (!allocated_) return false;
  std::vector<T>().swap(data_);
  ext_[0] = ext_[1] = ext_[2] = 0;
  allocated_ = false;
  return true;
}

template class ModuleTable<float>;
template class ModuleTable<double>;
template class ModuleTable<std::int32_t>;

ModuleTable<float> calc_profile_app;
ModuleTable<float> corr_matrix_1, corr_matrix_2, corr_matrix_3;
ModuleTable<float> corr_vector_1, corr_vector_2, corr_vector_3, corr_vector_4;
ModuleTable<float> background_app;
ModuleTable<std::int32_t> tenta_1;
ModuleTable<float> tenta_2;
ModuleTable<float> tenta_3;
ModuleTable<std::int32_t> tenta_4;
ModuleTable<std::int32_t> tenta_5;
ModuleTable<float> tenta_6;
ModuleTable<std::int32_t> tenta_7;
ModuleTable<std::int32_t> catena1_1, catena1_2;
ModuleTable<std::int32_t> catena2_1, catena2_2, catena2_3;
ModuleTable<double> test_stuff;
ModuleTable<std::int32_t> plot_columns, plot_rows;

namespace {

// One array of a group with the shape it gets when allocated now.
struct Member {
  std::function<bool()> allocated;
  std::function<bool()> allocate;
  std::function<bool()> release;
};

Member member(ModuleArray& t, int rows, int cols) {
  return {[&t] { return t.allocated(); }, [&t, rows, cols] { return t.allocate(rows, cols); },
          [&t] { return t.release(); }};
}

template <class T>
Member member(ModuleTable<T>& t, int n1, int n2 = 1, int n3 = 1) {
  return {[&t] { return t.allocated(); }, [&t, n1, n2, n3] { return t.allocate(n1, n2, n3); },
          [&t] { return t.release(); }};
}

// How a group reacts to a failure.
enum class Alloc { StopAtFirst, TryAll };
enum class Free { SkipUnallocated, AllWhenFirst };

void allocate_group(const char* message, bool to_listing, Alloc rule, std::initializer_list<Member> members) {
  bool failed = false;
  for (const Member& m : members) {
    if (m.allocated()) continue;
    if (!m.allocate()) {
      failed = true;
      if (rule == Alloc::StopAtFirst) break;
    }
  }
  if (failed) module_failure_stop(message, to_listing);
}

void free_group(const char* message, Free rule, std::initializer_list<Member> members) {
  if (rule == Free::AllWhenFirst) {
    if (!members.begin()->allocated()) return;
    for (const Member& m : members) {
      if (!m.release()) {
        module_failure_stop(message, false);
        return;
      }
    }
    return;
  }
  for (const Member& m : members) {
    if (!m.allocated()) continue;
    if (!m.release()) {
      module_failure_stop(message, false);
      return;
    }
  }
}

int per_point_rows() { return npoints + 2; }

}  // namespace

int atom_allowance() {
  int s = symblock.n_sym * (symblock.centric == 1 ? 2 : 1);
  if (s < 1) s = 1;
  long a0 = 0;
  for (int i = 0; i < std::min(species.n_species, kMaxSpecies); ++i)
    a0 += std::lround(static_cast<double>(species.n_in_cell[i]) / s);
  const long a = a0 + std::lround(0.5 * static_cast<double>(a0));
  return static_cast<int>(std::max(a, 0L));
}

void alloc_graphicapp(int flag) {
  if (flag == 1)
    allocate_group("GraphicApp Allocation Error", false, Alloc::StopAtFirst,
                   {member(graphic_app, per_point_rows(), 14)});
  else
    free_group("Deriv DeAllocation Error", Free::SkipUnallocated, {member(graphic_app, 0, 0)});
}

void alloc_calcprofileapp(int flag) {
  if (flag == 1)
    allocate_group("CalcProfileApp Allocation Error", false, Alloc::StopAtFirst,
                   {member(calc_profile_app, reflcnt.nref, nprof)});
  else
    free_group("CalcProfileApp DeAllocation Error", Free::SkipUnallocated, {member(calc_profile_app, 0)});
}

void alloc_correlazione(int flag) {
  const int r = reflcnt.nref;
  if (flag == 1)
    allocate_group("Correlazione Allocation Error", false, Alloc::TryAll,
                   {member(corr_matrix_1, r, r), member(corr_matrix_2, r, r), member(corr_matrix_3, r, r),
                    member(corr_vector_1, r), member(corr_vector_2, r), member(corr_vector_3, r),
                    member(corr_vector_4, r)});
  else
    free_group("Correlazione DeAllocation Error", Free::AllWhenFirst,
               {member(corr_matrix_1, 0), member(corr_matrix_2, 0), member(corr_matrix_3, 0),
                member(corr_vector_1, 0), member(corr_vector_2, 0), member(corr_vector_3, 0),
                member(corr_vector_4, 0)});
}

void alloc_background(int flag) {
  if (flag == 1)
    allocate_group("Background Allocation Error", false, Alloc::StopAtFirst,
                   {member(background_app, per_point_rows())});
  else
    free_group("Background DeAllocation Error", Free::SkipUnallocated, {member(background_app, 0)});
}

void alloc_tenta(int flag) { alloc_tenta_rows(flag, 0); }

void alloc_tenta_rows(int flag, int rows) {
  if (flag == 1) {
    // The distances of a row are indexed by entry, like its atoms; the
    // vertex lists by atom number.
    const int r = rows > 0 ? rows : atom_allowance();
    const int e = kTentaEntries;
    allocate_group("Tenta Allocation Error", false, Alloc::StopAtFirst,
                   {member(tenta_1, e, r), member(tenta_2, e, r), member(tenta_3, 3, e, r), member(tenta_4, e, r),
                    member(tenta_5, e, r), member(tenta_6, 3, kTentaVertices, kTentaAtoms),
                    member(tenta_7, kTentaAtoms, kTentaVertices)});
  } else {
    free_group("Tenta DeAllocation Error", Free::SkipUnallocated,
               {member(tenta_1, 0), member(tenta_2, 0), member(tenta_3, 0), member(tenta_4, 0),
                member(tenta_5, 0), member(tenta_6, 0), member(tenta_7, 0)});
  }
}

void alloc_catena1(int flag) {
  if (flag == 1) {
    const int a = atom_allowance();
    allocate_group("Catena1 Allocation Error", false, Alloc::StopAtFirst,
                   {member(catena1_1, a), member(catena1_2, a, a)});
  } else {
    free_group("Catena1 DeAllocation Error", Free::SkipUnallocated, {member(catena1_1, 0), member(catena1_2, 0)});
  }
}

void alloc_catena2(int flag) {
  if (flag == 1) {
    const int a = atom_allowance();
    allocate_group("Catena2 Allocation Error", false, Alloc::StopAtFirst,
                   {member(catena2_1, a), member(catena2_2, a, a), member(catena2_3, a, a)});
  } else {
    free_group("Catena2 DeAllocation Error", Free::SkipUnallocated,
               {member(catena2_1, 0), member(catena2_2, 0), member(catena2_3, 0)});
  }
}

void alloc_teststuff(int flag) {
  if (flag == 1)
    allocate_group("TestStuff Allocation error ", true, Alloc::StopAtFirst, {member(test_stuff, kTestStuffWords)});
  else
    free_group("TestStuff DeAllocation Error", Free::SkipUnallocated, {member(test_stuff, 0)});
}

void alloc_grafica_pattern(int flag) {
  if (flag == 1)
    allocate_group("Grafica_pattern Allocation error ", true, Alloc::TryAll,
                   {member(plot_columns, npoints), member(plot_rows, npoints)});
  else
    free_group("Grafica_pattern Deallocation Error", Free::AllWhenFirst,
               {member(plot_columns, 0), member(plot_rows, 0)});
}

void reset_later_module_arrays() {
  graphic_app.release();
  for (auto* t : {&calc_profile_app, &corr_matrix_1, &corr_matrix_2, &corr_matrix_3, &corr_vector_1,
                  &corr_vector_2, &corr_vector_3, &corr_vector_4, &background_app, &tenta_2, &tenta_3, &tenta_6})
    t->release();
  for (auto* t : {&tenta_1, &tenta_4, &tenta_5, &tenta_7, &catena1_1, &catena1_2, &catena2_1, &catena2_2,
                  &catena2_3, &plot_columns, &plot_rows})
    t->release();
  test_stuff.release();
}

}  // namespace pulx
