// The fragment report: every fragment of five or more peaks with its plot
// and its pages of bonded peaks (ring peaks marked), the fragments of two
// to four peaks in one table, and the isolated peaks.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "labelling/cluster_recognition.h"

namespace pulx {

namespace {

std::size_t ux(long long k) { return static_cast<std::size_t>(k); }
constexpr int kColumns = 13;
constexpr int kRows = 79;

// One page of 13 columns: the peak of each column and its neighbours.
class Page {
 public:
  // The write flag silences only the printing. Columns are still filled and cleared when it is
  // false, so callers run the same loops either way.
  explicit Page(bool write) : write_(write) { clear(); }
  // add does not check for room, so a full page has to go through write before the next add. A
  // fourteenth column would fall outside the arrays.
  bool full() const { return used_ == kColumns; }
  int used() const { return used_; }
  // Fills the next column from a fragment record; returns its index.
  int add(int rec) {
    const int col = used_++;
    peak_[ux(col)] = store.i(ux(rec));
    const int m = store.i(ux(rec + 1));
    // A page row holds 79 neighbours; a record never has more than 19.
    const int shown = std::min(m, kRows);
    rows_[ux(col)] = shown;
    for (int e = 0; e < shown; ++e) {
      const int entry = store.i(ux(rec + 2 + e));
      // An entry is ten times the neighbour's peak number plus a digit, and a nonzero digit stands
      // for a repeated link to the same peak: 270 is shown as plain 27, 271 as 27 with a prime.
      cell_[ux(col)][ux(e)] = entry / 10;
      mark_[ux(col)][ux(e)] = entry % 10 != 0 ? '\'' : ' ';
    }
    return col;
  }
  void set_text(int col, const std::string& t) { text_[ux(col)] = t; }
  void write(const std::string& text_head, bool with_text) {
    if (write_) {
      listing_blank();
      listing_blank();
      // Row heads take ten characters and a column five, four for the number and one for the mark,
      // which keeps the peak, neighbour and text rows aligned.
      std::string line = "      peak";
      for (int c = 0; c < used_; ++c) line += ff::i(peak_[ux(c)], 4) + " ";
      listing_line(line);
      int rows = 0;
      for (int c = 0; c < used_; ++c) rows = std::max(rows, rows_[ux(c)]);
      for (int r = 0; r < rows; ++r) {
        std::string row = r == 0 ? " linked to" : ff::x(10);
        for (int c = 0; c < kColumns; ++c) {
          if (c < used_ && r < rows_[ux(c)] && cell_[ux(c)][ux(r)] != 0)
            row += ff::i(cell_[ux(c)][ux(r)], 4) + std::string(1, mark_[ux(c)][ux(r)]);
          else
            row += ff::x(5);
        }
        listing_line(row);
      }
      if (with_text) {
        std::string t = " " + text_head;
        for (int c = 0; c < kColumns; ++c) t += text_[ux(c)];
        listing_line(t);
      }
    }
    clear();
  }

 private:
  void clear() {
    used_ = 0;
    peak_.fill(0);
    rows_.fill(0);
    for (auto& c : cell_) c.fill(0);
    for (auto& m : mark_) m.fill(' ');
    text_.fill(std::string(5, ' '));
  }
  bool write_;
  int used_ = 0;
  std::array<int, kColumns> peak_{}, rows_{};
  std::array<std::array<int, kRows>, kColumns> cell_{};
  std::array<std::array<char, kRows>, kColumns> mark_{};
  std::array<std::string, kColumns> text_{};
};

std::string rule() { return " " + std::string(76, '-'); }

}  // namespace

// Fragments of five or more peaks are reported inside the loop, while smaller ones are collected
// and printed after it. A selector of -1 turns the plots off and is left alone; otherwise it ends
// as the number of the last fragment plotted, if there was one.
void fragment_report(int& plot_selector, int point_count, int point_base) {
  ClusDir& d = clusdir;
  const int n = d.npeaks;
  const bool write = cluster_lists(0);
  if (write) listing_line(" ");
  std::vector<int> isolated, small;
  for (int k = 1; k <= d.nfrag; ++k) {
    const int count = d.fragment_count[ux(k)];
    const int table = d.fragment_start[ux(k)];
    // fragment_store leaves a zero start for a fragment it skipped, and that must not be read as a
    // table offset.
    if (count == 0 || table == 0) continue;
    if (count == 1) {
      for (int i = 1; i <= n; ++i)
        if (const int rec = fragment_record(table, i); rec != 0) {
          isolated.push_back(store.i(ux(rec)));
          break;
        }
      continue;
    }
    if (count <= 4) {
      small.push_back(k);
      continue;
    }
    // Plotting does not depend on the write flag, only on the peak count and the selector.
    if (n < 200 && plot_selector != -1) {
      plot_selector = k;
      projection_plots(plot_selector, point_count, point_base);
    }
    if (write) {
      listing_blank();
      listing_line(rule());
      listing_line(" fragment number " + ff::i(k, 3) + " ," + ff::i(count, 5) + " peaks included");
    }
    // ring_atoms takes room in the store for its degree table and junction list. Putting the free
    // pointer back releases it, so the use of the store does not grow with each fragment; the ring
    // peaks survive in their own vector.
    const int saved_free = d.free_ptr;
    std::vector<int> ring;
    ring_atoms(k, ring);
    d.free_ptr = saved_free;
    Page page(write);
    bool ring_row = false;
    for (int i = 1; i <= n; ++i) {
      const int rec = fragment_record(table, i);
      if (rec == 0) continue;
      const int col = page.add(rec);
      if (std::find(ring.begin(), ring.end(), store.i(ux(rec))) != ring.end()) {
        page.set_text(col, "   * ");
        ring_row = true;
      }
      // 30 peaks give pages of 13, 13 and 4, the last one written after the loop. The ring row is
      // decided afresh for each page.
      if (page.full()) {
        page.write(" ring    ", ring_row);
        ring_row = false;
      }
    }
    if (page.used() > 0) page.write(" ring    ", ring_row);
  }
  if (!small.empty()) {
    if (write) {
      listing_blank();
      listing_line(rule());
      listing_line("  fragments with less than five peaks");
    }
    // One page is shared by all the small fragments, so a fragment can run over two pages; the
    // number under each column tells which fragment it belongs to.
    Page page(write);
    for (int k : small) {
      const int table = d.fragment_start[ux(k)];
      for (int i = 1; i <= n; ++i) {
        const int rec = fragment_record(table, i);
        if (rec == 0) continue;
        const int col = page.add(rec);
        page.set_text(col, ff::i(k, 4) + " ");
        if (page.full()) page.write(" fragment", true);
      }
    }
    if (page.used() > 0) page.write(" fragment", true);
  }
  if (!write || isolated.empty()) return;
  listing_blank();
  listing_line(rule());
  if (isolated.size() == 1) {
    listing_line("  peak number " + ff::i(isolated[0], 5) + " is isolated");
    return;
  }
  std::string line = " the following peaks are isolated : ";
  for (std::size_t q = 0; q < isolated.size(); ++q) {
    // Eight peaks go on a line, and the indent of 36 equals the length of the heading, so 20 peaks
    // give lines of 8, 8 and 4 in the same columns.
    if (q > 0 && q % 8 == 0) {
      listing_line(line);
      line = ff::x(36);
    }
    line += ff::i(isolated[q], 5);
  }
  listing_line(line);
}

}  // namespace pulx
