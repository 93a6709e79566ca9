// Peak moves and the ring walk: the image of one peak nearest to another,
// moving a peak in the working records, and the walk over the cyclic core
// of a fragment that brings every ring peak next to the peak it was
// reached from, run by run from the branch points.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "labelling/cluster_recognition.h"

namespace pulx {

namespace {

// Peak numbers and record words count from 1, while the arrays are indexed with size_t, so signed
// positions are converted here once they are known to be non-negative.
std::size_t ux(long long k) { return static_cast<std::size_t>(k); }
bool known(int p) { return p >= 1 && p <= kMaxAtoms && atomknown[ux(p)] != 0; }
RealRef word(int i, int w) { return store.r(ux(rec_index(clusdir.peak_base, i, w))); }

}  // namespace

// Returns 1 only when the nearest image lies elsewhere than the stored position of j. A 0 means
// either that there is no image or that j already sits there; out.found tells the two apart. It is
// never cleared here, so pass a fresh ImageChoice.
int nearest_image(int i, int j, ImageChoice& out) {
  ContactImages images;
  int jj = j;
  symmetry_contacts(i, jj, images, 0, nullptr);
  if (images.n == 0) return 0;
  float best = 100000.0f;
  int pick = -1;
  for (int m = 0; m < images.n; ++m)
    if (images.d2[ux(m)] < best - 0.0001f) {
      best = images.d2[ux(m)];
      pick = m;
    }
  if (pick < 0) return 0;
  for (int a = 0; a < 3; ++a) out.pos[a] = images.pos[ux(pick)][ux(a)];
  out.dist = std::sqrt(best);
  out.code = images.code[ux(pick)];
  out.found = true;
  for (int a = 0; a < 3; ++a)
    if (std::fabs(word(j, 3 + a) - out.pos[a]) > 0.001f) return 1;
  return 0;
}

// Overwrites the position words 3 to 5 of peak i. The vector in words 14 to 16 is turned along
// with it only when model_flag is 1.
void move_peak(int i, const float pos[3], int model_flag, int code) {
  for (int a = 0; a < 3; ++a) word(i, 3 + a) = pos[a];
  if (model_flag == 1) rotate_peak_words(i, code, model_flag);
}

void rotate_peak_words(int i, int code, int flag) {
  // A negative code carries the operation number directly. A positive one packs it with other
  // fields, which the two remainders strip before the division.
  const int op = code < 0 ? -code : ((code % kCodeImage) % kCodePeak) / kCodeOp;
  if (op < 1 || op > clusdir.n_ops) return;
  if (word(i, 13) < 0.00001f) return;
  if (flag != 1) return;
  const int rec = clusdir.first_op + (op - 1) * 12;
  // The vector is copied first because the loop overwrites words 14 to 16 while later rows still
  // need the old values. Of the twelve words per operation only the first nine, a matrix stored
  // row by row, are used.
  float v[3] = {word(i, 14), word(i, 15), word(i, 16)};
  for (int r = 0; r < 3; ++r) {
    float s = 0.0f;
    for (int c = 0; c < 3; ++c) s += store.r(ux(rec + 3 * r + c)) * v[c];
    word(i, 14 + r) = s;
  }
}

// Picks the neighbour of c to walk to among peaks with a positive mark and returns 0 when there is
// none. Entries divided by 10 give the peak number.
int next_ring_peak(int r, int c, const std::vector<int>& marks, int table, const std::vector<int>& path, int& next) {
  next = 0;
  const int rec = fragment_record(table, c);
  if (rec == 0) return 0;
  const int m = store.i(ux(rec + 1));
  if (m == 0) return 0;
  int f = r, count = 0, result = 0;
  std::vector<float> score;
  for (int e = 0; e < m; ++e) {
    const int j = store.i(ux(rec + 2 + e)) / 10;
    if (j < 1 || j >= static_cast<int>(marks.size()) || marks[ux(j)] == 0) continue;
    // The last path entry is c itself, so the one before it is where the walk came from. Path
    // entries can be negative, hence the absolute value.
    if (path.size() >= 2 && j == std::abs(path[path.size() - 2])) continue;
    // Distances are taken from r until r turns up among the neighbours of c, and from c after
    // that. The test precedes the mark test because r may already be closed.
    if (j == r) f = c;
    float d = 100000.0f;
    if (j != c) {
      ImageChoice im;
      nearest_image(f, j, im);
      if (im.found) d = im.dist;
    }
    if (j == c || marks[ux(j)] <= 0) continue;
    // A pending peak, mark 40, is a last resort: at 1.5 away it scores 101.5, so an open neighbour
    // at 1.6 still replaces it. Once a candidate has been counted, pending ones are skipped.
    const float b = marks[ux(j)] == 40 ? 100.0f : 0.0f;
    if (b == 100.0f && count > 0) continue;
    result = 1;
    ++count;
    const float s = b + d;
    if (count == 1) {
      next = j;
    } else {
      // A later candidate wins when it scores below any earlier one.
      for (float earlier : score)
        if (s < earlier) {
          next = j;
          break;
        }
    }
    score.push_back(s);
  }
  return result;
}

// Marks drive the walk: 0 is outside the core, 2 and up is an unvisited peak with its degree, 40 a
// branch point waiting to be closed, -2 and -3 are finished. degrees is the store position of the
// degree of peak 1.
void ring_walk(int k, int degrees, int known_count, int model_flag) {
  const ClusDir& d = clusdir;
  const int n = d.npeaks;
  const int table = d.fragment_start[ux(k)];
  std::vector<int> marks(ux(n + 1), 0), path;
  auto degree = [&](int i) -> std::int32_t& { return store.i(ux(degrees + i - 1)); };
  int s = 0;
  if (known_count > 0) {
    for (int i = 1; i <= n && s == 0; ++i)
      if (known(i) && degree(i) > 1) s = i;
    for (int i = 1; i <= n && s == 0; ++i)
      if (known(i)) s = i;
  }
  int top = 0;
  for (int i = 1; i <= n; ++i) {
    marks[ux(i)] = degree(i) > 1 ? degree(i) : 0;
    top = std::max(top, marks[ux(i)]);
  }
  constexpr int kPending = 40;
  int m = d.junction_count > 0 ? 3 : 2;
  // The search starts at the highest degree present, so with a largest degree of 4 it begins at a
  // 4. The cap of 39 keeps a degree from being taken for the pending mark.
  m = std::max(m, std::min(top, kPending - 1));
  if (s != 0) {
    for (int c = 1; c <= n; ++c) {
      if (marks[ux(c)] != m) continue;
      ImageChoice im;
      if (nearest_image(s, c, im) == 1 && !known(c)) move_peak(c, im.pos, model_flag, im.code);
      break;
    }
  }
  int j0 = 1;
  // The guard counts steps of both loops and bounds the walk; 20 peaks allow 50 * 25 * 25 = 31250
  // steps.
  long long guard = 0;
  const long long limit = 50LL * (n + 5) * (n + 5);
  for (;;) {
    if (++guard > limit) break;
    int c = 0;
    for (int i = j0; i <= n && c == 0; ++i)
      if (marks[ux(i)] == m) c = i;
    if (c == 0) {
      if (m == -3) break;
      if (m == kPending) m = -3;
      else if (m >= 3 && m < kPending) m = kPending;
      else break;
      j0 = 1;
      continue;
    }
    if (m == kPending) {
      marks[ux(c)] = -3;
      path.push_back(-c);
    } else if (m >= 3 && m < kPending) {
      m = kPending;
      marks[ux(c)] = kPending;
      path.push_back(c);
    } else if (m == 2) {
      marks[ux(c)] = -2;
      path.push_back(c);
    }
    const int r = c;
    int cur = c;
    bool rescan = false;
    for (;;) {
      if (++guard > limit) break;
      int q = 0;
      if (next_ring_peak(r, cur, marks, table, path, q) == 0 || q == 0) break;
      // An open neighbour found from a closed branch point means there is still work, so the
      // search goes back to the pending marks afterwards.
      if (m == -3) m = kPending;
      ImageChoice im;
      nearest_image(cur, q, im);
      const int mq = marks[ux(q)];
      if (mq >= 0 && mq != kPending) {
        if (!known(q) && im.found) move_peak(q, im.pos, model_flag, im.code);
        if (mq >= 3 && mq < kPending) {
          marks[ux(q)] = kPending;
          path.push_back(q);
        } else if (mq == 2) {
          marks[ux(q)] = -2;
          path.push_back(q);
        }
        cur = q;
        continue;
      }
      // The run has reached a pending branch point and ends there. The search restarts at peak 1,
      // since the run may have left new pending peaks behind at lower numbers.
      rescan = true;
      break;
    }
    if (rescan) {
      j0 = 1;
      continue;
    }
    if (m == -3) {
      ++j0;
      if (j0 >= n) break;
      continue;
    }
    if (m == 2) break;
    j0 = 1;
  }
  // Finished peaks are written back with degree 2, branch points included, so a degree of 4 is
  // lost here.
  for (int i = 1; i <= n; ++i)
    if (marks[ux(i)] <= -2) degree(i) = 2;
}

}  // namespace pulx
