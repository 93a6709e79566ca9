#include "pattern/crystal_link.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/run_blocks.h"
#include "pattern/reflection_generation.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/reflection_list.h"
#include "store/sg_database.h"
#include "store/typed_lists.h"
#include "store/workspace.h"

namespace pulx {
namespace {

bool list_present(int t) {
  int count = 0, start = 0, end = 0, head = 0, allocated = 0;
  store_get_entry(t, count, start, end, head, allocated);
  return start > 0;
}

// Fetches list 3 into the workspace, lets `edit` change the image (word k
// of the list at image[k - 1]) and stores it again; `species` is loaded
// from the stored list.
template <class Edit>
int edit_species_list(Edit edit) {
  const int base = wsptr.base;
  wsptr.free_ptr = base;
  int count = 0, length = 0;
  if (store_fetch_list(3, count, base, length) != 0) return -1;
  const int n = std::abs(length);
  std::vector<float> image(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) image[static_cast<std::size_t>(k)] = workspace.r(static_cast<std::size_t>(base + k));
  edit(image);
  for (int k = 0; k < n; ++k) workspace.r(static_cast<std::size_t>(base + k)) = image[static_cast<std::size_t>(k)];
  wsptr.free_ptr = base;
  if (store_put_list(3, n) != 0) return -1;
  flush_buffers();
  return load_species_list();
}

}  // namespace

int data_store_cell(const float cell[6]) {
  if (store_cell_list(cell) != 0) return -1;
  return load_cell_list() < 0 ? -1 : 0;
}

int data_load_cell() { return load_cell_list() < 0 ? -1 : 0; }

int data_store_symmetry() {
  return store_symmetry_list() < 0 ? -1 : 0;
}

void data_load_stored_lists() {
  if (list_present(1)) load_cell_list();
  if (list_present(2)) load_symmetry_list();
  if (list_present(3)) load_species_list();
}

int data_lookup_space_group() {
  int status = 0;
  lookup_space_group(status);
  return status < 0 ? -1 : 0;
}

int data_read_scattering_factors(const CellContent& content, int neutron, float wavelength) {
  int status = 0;
  read_scattering_file(content, neutron, wavelength, status);
  if (status < 0) return -1;
  return load_species_list();
}

int data_set_isotopes(const std::vector<std::string>& symbols, const std::vector<float>& lengths,
                      std::string& unmatched) {
  unmatched.clear();
  for (const std::string& s : symbols) {
    bool found = false;
    for (int i = 0; i < species.n_species; ++i) found = found || species.symbol(i) == s;
    if (!found) {
      unmatched = s;
      return -1;
    }
  }
  return edit_species_list([&](std::vector<float>& image) {
    const int n = static_cast<int>(image[5]);
    const int first = static_cast<int>(image[6]);
    const int width = static_cast<int>(image[7]);
    for (std::size_t k = 0; k < symbols.size(); ++k)
      for (int i = 0; i < n; ++i) {
        const std::size_t rec = static_cast<std::size_t>(first + i * width);
        if (word_text(image[rec]).substr(0, symbols[k].size()) == symbols[k] &&
            species.symbol(i) == symbols[k])
          image[rec + 1] = lengths[k];
      }
  });
}

int data_order_species_by_length() {
  return edit_species_list([](std::vector<float>& image) {
    const int n = static_cast<int>(image[5]);
    const int first = static_cast<int>(image[6]);
    const int width = static_cast<int>(image[7]);
    if (n < 2) return;
    std::vector<float> keys(static_cast<std::size_t>(n));
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      keys[static_cast<std::size_t>(i)] = std::fabs(image[static_cast<std::size_t>(first + i * width + 1)]);
      order[static_cast<std::size_t>(i)] = i;
    }
    sort_ascending(keys.data(), order.data(), n);
    const std::vector<float> old = image;
    for (int k = 0; k < n; ++k) {
      const int i = order[static_cast<std::size_t>(k)];
      std::copy_n(old.begin() + first + i * width, width, image.begin() + first + k * width);
      for (int j = 0; j < n; ++j) {
        const int jj = order[static_cast<std::size_t>(j)];
        for (int w = 0; w < 2; ++w)
          image[static_cast<std::size_t>(21 + (k * n + j) * 2 + w)] =
              old[static_cast<std::size_t>(21 + (i * n + jj) * 2 + w)];
      }
    }
  });
}

int data_store_species_radii() {
  return edit_species_list([](std::vector<float>& image) {
    const int n = static_cast<int>(image[5]);
    const int first = static_cast<int>(image[6]);
    const int width = static_cast<int>(image[7]);
    for (int i = 0; i < n && i < kMaxSpecies; ++i)
      image[static_cast<std::size_t>(first + i * width + 15)] = species.species_radius[i];
  });
}

int data_store_reflections(int nref, int pt_flag) {
  if (store_reflection_list(nref, pt_flag, 0) < 0) return -1;
  return flush_buffers() < 0 ? -1 : 0;
}

}  // namespace pulx
