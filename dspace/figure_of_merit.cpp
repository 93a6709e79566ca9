#include "dspace/figure_of_merit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "dspace/annealing_state.h"
#include "dspace/crystal_geometry.h"
#include "dspace/model_chi.h"
#include "dspace/sdirect_blocks.h"
#include "fourier/reference_comparison.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/origin_translations.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

FomOrigin fomorigin;
void reset_fomorigin() { fomorigin = FomOrigin{}; }

namespace {

// A match of a model atom with a map peak.
struct Match {
  int peak;
  int image;
  int origin;
  float d;
};

// Calls f(image, image number) for every image of x in the image order.
template <class F>
void for_each_image(const float x[3], F&& f) {
  const int nops = symblock.n_sym;
  const int ncentring = std::max(specmet.n_centring, 1);
  const int nsigns = symblock.centric == 1 ? 2 : 1;
  for (int k = 1; k <= ncentring; ++k)
    for (int t = 0; t < nsigns; ++t) {
      const int s = t == 0 ? 1 : -1;
      for (int j = 1; j <= nops; ++j) {
        float image[3];
        apply_symmetry_op(x, j, s, image, k);
        if (!f(image, ((k - 1) * nops + j) * s)) return;
      }
    }
}

bool is_linked_atom(int i) {
  for (int k = 0; k < std::min(linkset.pair_count, kLinkedPairs); ++k)
    if (linkset.pairs[static_cast<std::size_t>(k)][0] == i) return true;
  return false;
}

bool is_link_target(int p) {
  for (int k = 0; k < std::min(linkset.pair_count, kLinkedPairs); ++k)
    if (linkset.pairs[static_cast<std::size_t>(k)][1] == p) return true;
  return false;
}

float species_radius_of(int code) {
  const int s = std::abs(code) / 100;
  return s >= 1 && s <= std::min(species.n_species, kMaxSpecies) ? species.species_radius[s - 1] : 0.0f;
}

void position_of(int i, float x[3]) {
  const auto& c = atomlist.coord[static_cast<std::size_t>(i)];
  x[0] = c[0], x[1] = c[1], x[2] = c[2];
}

// The spacings of the lattice planes (1 / a*, 1 / b*, 1 / c*), a little
// short: a difference whose nearest fractional component along an axis is
// r is at least |r| times that spacing long, so an image whose bound
// exceeds a distance cannot come nearer and needs no full evaluation.
void plane_spacings(float spacing[3]) {
  float gr[9], volume = 0.0f;
  reciprocal_metric_tensor(gr, volume);
  spacing[0] = 0.99999f / std::sqrt(gr[0]);
  spacing[1] = 0.99999f / std::sqrt(gr[4]);
  spacing[2] = 0.99999f / std::sqrt(gr[8]);
}

// Whether the lower bound of the distance from x to image (see
// plane_spacings), the largest of 0 and the three axes' bounds, reaches
// `limit` (`strict`: exceeds it): the axes are taken in turn and the first
// one that reaches it answers (an axis whose bound is undefined counts for
// nothing, as in the largest of the three).
bool bound_beyond(const float x[3], const float image[3], const float spacing[3], float limit, bool strict) {
  if (strict ? 0.0f > limit : 0.0f >= limit) return true;
  for (int a = 0; a < 3; ++a) {
    const float e = image[a] - x[a];
    const float v = std::fabs(e - nearest_whole(e)) * spacing[a];
    if (strict ? v > limit : v >= limit) return true;
  }
  return false;
}

// near[k] = 1 when the distance bound of image k (coordinates xs, ys, zs,
// padded to a multiple of four) stays below `limit`: the opposite of
// bound_beyond(x, image k, spacing, limit, false), four images at a time.
void images_within(const float x[3], const float* xs, const float* ys, const float* zs, int count,
                   const float spacing[3], float limit, char* near) {
  int k = 0;
#if defined(__SSE2__)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 range = _mm_set1_ps(kWholeRange), shift = _mm_set1_ps(kWholeShift), lim = _mm_set1_ps(limit);
  const float* c[3] = {xs, ys, zs};
  for (; k + 4 <= count; k += 4) {
    __m128 b = _mm_setzero_ps();
    bool in_range = true;
    for (int a = 0; a < 3 && in_range; ++a) {
      const __m128 e = _mm_sub_ps(_mm_loadu_ps(c[a] + k), _mm_set1_ps(x[a]));
      // Outside the range of nearest_whole's shortcut (or undefined) one at a time.
      in_range = _mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(e, magnitude), range)) == 0xF;
      const __m128 r = _mm_sub_ps(_mm_add_ps(e, shift), shift);
      b = _mm_max_ps(_mm_mul_ps(_mm_and_ps(_mm_sub_ps(e, r), magnitude), _mm_set1_ps(spacing[a])), b);
    }
    if (in_range && 0.0f < limit) {
      const int below = _mm_movemask_ps(_mm_cmplt_ps(b, lim));
      for (int l = 0; l < 4; ++l) near[k + l] = static_cast<char>((below >> l) & 1);
      continue;
    }
    for (int l = k; l < k + 4; ++l) {
      const float y[3] = {xs[l], ys[l], zs[l]};
      near[l] = bound_beyond(x, y, spacing, limit, false) ? 0 : 1;
    }
  }
#endif
  for (; k < count; ++k) {
    const float y[3] = {xs[k], ys[k], zs[k]};
    near[k] = bound_beyond(x, y, spacing, limit, false) ? 0 : 1;
  }
}

// Folds an angle once into [0, 2 pi).
float fold(float a) {
  if (a < 0.0f) return a + consts.twopi;
  if (a >= consts.twopi) return a - consts.twopi;
  return a;
}

}  // namespace

void nearest_image_distance(const float a[3], const float b[3], float& d) {
  // The two candidates per axis (the difference within one cell, either
  // way) and their eight combinations are those of reduced_difference.
  float diff[3];
  d = reduced_difference(a, b, diff);
}

// The images of a map peak over the origin shifts, in the search order.
struct PeakImage {
  float x[3];
  int number;
  int origin;
};

int model_fom(float& fom) {
  const int n = natom();
  const int nprev = std::clamp(modelcounts.nprev, 0, kModelAtoms);
  const int norigins = originsh.count;
  static std::vector<std::vector<Match>> matches;
  if (static_cast<int>(matches.size()) < n + 1) matches.resize(static_cast<std::size_t>(n) + 1);
  for (auto& m : matches) m.clear();

  // Every peak's images, once per call: peak p moved by each origin shift
  // o, then each symmetry image.  Without permissible shifts (no cell-
  // metric set-up) the peak is taken where it is.  A shift is taken modulo
  // whole cells: the free-axis markers (128, 256) are whole translations,
  // and adding them would cost the position its last decimals.
  static std::vector<std::vector<PeakImage>> images;
  if (static_cast<int>(images.size()) < nprev + 1) images.resize(static_cast<std::size_t>(nprev) + 1);
  for (int p = 1; p <= nprev; ++p) {
    std::vector<PeakImage>& list = images[static_cast<std::size_t>(p)];
    list.clear();
    if (is_link_target(p)) continue;
    const auto& peak = prevmodel.coord[static_cast<std::size_t>(p)];
    for (int o = 1; o <= std::max(norigins, 1); ++o) {
      float moved[3] = {peak[0], peak[1], peak[2]};
      if (norigins > 0)
        for (int a = 0; a < 3; ++a) moved[a] += std::fmod(originsh.shift[a][o - 1], 1.0f);
      for_each_image(moved, [&](const float image[3], int number) {
        list.push_back({{image[0], image[1], image[2]}, number, o});
        return true;
      });
    }
  }

  // An image farther than the best distance so far cannot win.
  float spacing[3];
  plane_spacings(spacing);

  for (int i = 1; i <= n; ++i) {
    if (is_linked_atom(i)) continue;
    float x[3];
    position_of(i, x);
    for (int p = 1; p <= nprev; ++p) {
      if (is_link_target(p)) continue;
      float best = 999.0f;
      int best_image = 0, best_origin = 0;
      for (const PeakImage& image : images[static_cast<std::size_t>(p)]) {
        if (bound_beyond(x, image.x, spacing, best, true)) continue;
        float d = 0.0f;
        nearest_image_distance(x, image.x, d);
        if (d <= best) {  // a later image wins a tie
          best = d;
          best_image = image.number;
          best_origin = image.origin;
        }
      }
      if (best > kMatchDistance) continue;
      // A peak keeps its nearest atom: the later one on a tie.
      bool dropped = false;
      for (int l = 1; l < i && !dropped; ++l) {
        std::vector<Match>& earlier = matches[static_cast<std::size_t>(l)];
        for (auto it = earlier.begin(); it != earlier.end();) {
          if (it->peak != p) {
            ++it;
          } else if (best > it->d) {
            dropped = true;
            break;
          } else {
            it = earlier.erase(it);
          }
        }
      }
      if (!dropped) matches[static_cast<std::size_t>(i)].push_back({p, best_image, best_origin, best});
    }
  }

  // The origin shift with the most matches; the last of equal counts.
  int highest = 1;
  for (int o = 1; o <= std::max(norigins, 1); ++o) {
    int count = 0;
    for (int i = 1; i <= n; ++i)
      for (const Match& m : matches[static_cast<std::size_t>(i)]) count += m.origin == o ? 1 : 0;
    if (count >= highest) {
      highest = count;
      fomorigin.origin = o;
    }
  }
  int matched = 0;
  double total = 0.0;
  for (int i = 1; i <= n; ++i) {
    int k = 0;
    double sum = 0.0;
    for (const Match& m : matches[static_cast<std::size_t>(i)])
      if (m.origin == fomorigin.origin) {
        ++k;
        sum += m.d;
      }
    if (k > 0) {
      ++matched;
      total += sum / k;
    }
  }
  // Without map peaks nothing can agree or disagree: the factor is 1.
  const double factor =
      nprev > 0 ? ((nprev - matched) * static_cast<double>(kMatchDistance) + total) / (nprev * static_cast<double>(kMatchDistance))
                : 1.0;
  float chi = 1.0f;
  const int status = model_chi(chi);
  fom = static_cast<float>(chi * factor);
  return status;
}

void check_contacts(int& irej) {
  irej = 0;
  const int n = natom();
  const float factor = annealpar.contact_factor;
  // Every atom's images once per call, in the image order (the pair loop
  // takes atom j's images for every i before it); an image whose distance
  // bound is beyond the limit is no contact and needs no full evaluation.
  struct Image {
    float x[3];
    int number;
  };
  static std::vector<std::vector<Image>> images;
  if (static_cast<int>(images.size()) < n + 1) images.resize(static_cast<std::size_t>(n) + 1);
  for (int j = 1; j <= n; ++j) {
    std::vector<Image>& list = images[static_cast<std::size_t>(j)];
    list.clear();
    float xj[3];
    position_of(j, xj);
    for_each_image(xj, [&](const float image[3], int number) {
      list.push_back({{image[0], image[1], image[2]}, number});
      return true;
    });
  }
  float spacing[3];
  plane_spacings(spacing);
  // The same images coordinate by coordinate (rows of `stride`, padded),
  // for their bounds four at a time.
  std::size_t stride = 4;
  for (int j = 1; j <= n; ++j) stride = std::max(stride, (images[static_cast<std::size_t>(j)].size() + 3) / 4 * 4);
  static std::vector<float> rows;
  static std::vector<char> near;
  rows.assign(static_cast<std::size_t>(n + 1) * 3 * stride, 0.0f);
  near.assign(stride, 0);
  for (int j = 1; j <= n; ++j) {
    const std::vector<Image>& list = images[static_cast<std::size_t>(j)];
    float* row = rows.data() + static_cast<std::size_t>(j) * 3 * stride;
    for (std::size_t k = 0; k < list.size(); ++k)
      for (std::size_t a = 0; a < 3; ++a) row[a * stride + k] = list[k].x[a];
  }
  const auto within = [&](const float x[3], int j, float limit) {
    const float* row = rows.data() + static_cast<std::size_t>(j) * 3 * stride;
    images_within(x, row, row + stride, row + 2 * stride,
                  static_cast<int>((images[static_cast<std::size_t>(j)].size() + 3) / 4 * 4), spacing, limit,
                  near.data());
  };
  for (int i = 1; i <= n; ++i) {
    float xi[3];
    position_of(i, xi);
    const float ri = species_radius_of(atomlist.code[static_cast<std::size_t>(i)]);
    if (i != linkset.model_atom1 && i != linkset.model_atom2) {
      const float limit = 2.0f * factor * ri;
      within(xi, i, limit);
      std::size_t k = 0;
      for (const Image& image : images[static_cast<std::size_t>(i)]) {
        const bool within_limit = near[k++] != 0;
        if (image.number == 1 || !within_limit) continue;
        float d = 0.0f;
        nearest_image_distance(xi, image.x, d);
        // Nearer images are the atom itself on a special position.
        if (d > kSamePositionTolerance && d < limit) {
          listing_line("troppo vicini symm: " + ff::i(i, 4) + ff::i(image.number, 4) + ff::f(d, 8, 3) +
                       ff::f(ri, 8, 3) + ff::f(limit, 8, 3));
          irej = 1;
          return;
        }
      }
    }
    for (int j = i + 1; j <= n; ++j) {
      const float sum = ri + species_radius_of(atomlist.code[static_cast<std::size_t>(j)]);
      const float limit = sum * factor;
      within(xi, j, limit);
      std::size_t k = 0;
      for (const Image& image : images[static_cast<std::size_t>(j)]) {
        const bool within_limit = near[k++] != 0;
        if (image.number == 1 || !within_limit) continue;
        float d = 0.0f;
        nearest_image_distance(xi, image.x, d);
        if (d < limit) {
          listing_line("troppo vicini: " + ff::i(i, 4) + ff::i(j, 4) + ff::i(image.number, 4) + ff::f(d, 8, 3) +
                       ff::f(sum, 8, 3) + ff::f(limit, 8, 3));
          irej = 1;
          return;
        }
      }
    }
  }
}

void special_position_shift(float best) {
  const int m = std::clamp(sdirsw.model_atoms[0], 0, static_cast<int>(natom()));
  double sum[3] = {0.0, 0.0, 0.0};
  int count = 0;
  for (int i = 1; i <= m; ++i) {
    auto& c = atomlist.coord[static_cast<std::size_t>(i)];
    const float x[3] = {c[0], c[1], c[2]};
    const PositionSite site = site_of_position(x, 1);
    if (site.kind == -1) {
      for (int a = 0; a < 3; ++a) sum[a] += static_cast<double>(x[a]) - site.out[a];
      ++count;
    }
    c[4] = 1.0f / static_cast<float>(site.order());
  }
  if (count >= 1)
    for (int i = 1; i <= m; ++i) {
      auto& c = atomlist.coord[static_cast<std::size_t>(i)];
      for (int a = 0; a < 3; ++a) c[static_cast<std::size_t>(a)] -= static_cast<float>(sum[a] / count);
    }
  float fom = 0.0f;
  model_fom(fom);
  if (fom < best) {
    listing_line(" Chi special positions " + ff::f(fom, 14, 7));
    compare_with_reference(1);
  }
}

void fold_euler_angles(float& phi, float& theta, float& psi) {
  phi = fold(phi);
  theta = fold(theta);
  psi = fold(psi);
  if (phi >= consts.pi) {
    phi = fold(phi + consts.pi);
    theta = fold(-theta);
    psi = fold(psi + consts.pi);
  }
}

}  // namespace pulx
