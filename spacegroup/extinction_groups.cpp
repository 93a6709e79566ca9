/*
 * Turns the reflection-class statistics held in `sgdet` and `reflsets` into a figure of merit for
 * the extinction groups of a Laue family, then ranks, lists and stores them. A static table gives
 * each group's conditions, and a family description says which probabilities to form; a group's
 * figure is the product of its lattice factor and one factor per examined class. The statistics
 * must be filled before a family runs. When the pseudotranslation flag is set, the probabilities
 * are corrected in place and ranked again as pass 2. The rhombohedral family takes a shorter route
 * of its own.
 */
#include "spacegroup/extinction_groups.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <string_view>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "spacegroup/reflection_classes.h"
#include "spacegroup/sgdet.h"

namespace pulx {

StandardSettings stdsettings;
void clear_standard_setting_lists() { stdsettings = StandardSettings{}; }

namespace {

// The condition table, by serial number.  Columns: serial, family (Laue
// code), place in the family, lattice code, the hkl condition of the
// lattice, pattern, then per examined class (class, condition) in the
// order the figure multiplies them; condition 0 stands for the class's
// absence probability.  Classes: 1 00l, 2 0k0, 3 h00, 4 0kl, 5 h0l, 6 hk0,
// 8 hh0, 9 h-hl, 10 hhl.
//
// Group 182, I "41/a _ _", takes the axial probability of hh0 with h=2n:
// its own hk0 condition (h=2n, k=2n) makes every hh0 with h odd absent,
// as for groups 183 and 184; the absence probability there made I 41/a
// data lose to I "a _ d" by about a factor 9.
ExtinctionGroup G(int serial, int laue, int index, int lattice, int cond, const char* pattern,
                  std::initializer_list<std::array<int, 2>> f) {
  // `nfactors` doubles as the write position, so it has to start at 0, and `factors` needs room
  // for the longest row, six pairs in the orthorhombic and tetragonal families.
  ExtinctionGroup g;
  g.serial = serial, g.laue = laue, g.index = index, g.lattice = lattice, g.lattice_cond = cond, g.pattern = pattern;
  for (const auto& x : f) g.factors[static_cast<std::size_t>(g.nfactors++)] = x;
  return g;
}

const std::vector<ExtinctionGroup>& table() {
  // A row's position has to equal its serial, since extinction_group() indexes the vector with it;
  // row 0 is an empty placeholder that keeps the serials 1-based. The place in the family is a
  // separate number and need not rise with the serial: serial 187 is sixth in the hexagonal family
  // and serial 195 is third.
  static const std::vector<ExtinctionGroup> t = {
    G(0, 0, 0, 0, 0, "", {}),
    G(1, 1, 1, 1, 0, "_ 1 1", {{3, 0}, {4, 0}}),
    G(2, 1, 2, 1, 0, "21 1 1", {{3, 1}, {4, 0}}),
    G(3, 1, 3, 1, 0, "b 1 1", {{3, 0}, {4, 1}}),
    G(4, 1, 4, 1, 0, "21/b 1 1", {{3, 1}, {4, 1}}),
    G(5, 1, 5, 1, 0, "c 1 1", {{3, 0}, {4, 2}}),
    G(6, 1, 6, 1, 0, "21/c 1 1", {{3, 1}, {4, 2}}),
    G(7, 1, 7, 1, 0, "n 1 1", {{3, 0}, {4, 4}}),
    G(8, 1, 8, 1, 0, "21/n 1 1", {{3, 1}, {4, 4}}),
    G(9, 1, 9, 4, 1, "_ 1 1", {{3, 1}, {4, 1}}),
    G(10, 1, 10, 4, 1, "n 1 1", {{3, 1}, {4, 3}}),
    G(11, 1, 11, 3, 3, "_ 1 1", {{3, 1}, {4, 2}}),
    G(12, 1, 12, 3, 3, "b 1 1", {{3, 1}, {4, 3}}),
    G(13, 1, 13, 5, 4, "_ 1 1", {{3, 1}, {4, 4}}),
    G(14, 1, 14, 5, 4, "c 1 1", {{3, 1}, {4, 3}}),
    G(15, 2, 1, 1, 0, "1 _ 1", {{2, 0}, {5, 0}}),
    G(16, 2, 2, 1, 0, "1 21 1", {{2, 1}, {5, 0}}),
    G(17, 2, 3, 1, 0, "1 a 1", {{2, 0}, {5, 1}}),
    G(18, 2, 4, 1, 0, "1 21/a 1", {{2, 1}, {5, 1}}),
    G(19, 2, 5, 1, 0, "1 c 1", {{2, 0}, {5, 2}}),
    G(20, 2, 6, 1, 0, "1 21/c 1", {{2, 1}, {5, 2}}),
    G(21, 2, 7, 1, 0, "1 n 1", {{2, 0}, {5, 4}}),
    G(22, 2, 8, 1, 0, "1 21/n 1", {{2, 1}, {5, 4}}),
    G(23, 2, 9, 4, 1, "1 _ 1", {{2, 1}, {5, 1}}),
    G(24, 2, 10, 4, 1, "1 c 1", {{2, 1}, {5, 3}}),
    G(25, 2, 11, 2, 2, "1 _ 1", {{2, 1}, {5, 2}}),
    G(26, 2, 12, 2, 2, "1 n 1", {{2, 1}, {5, 3}}),
    G(27, 2, 13, 5, 4, "1 _ 1", {{2, 1}, {5, 4}}),
    G(28, 2, 14, 5, 4, "1 a 1", {{2, 1}, {5, 3}}),
    G(29, 3, 1, 1, 0, "1 1 _", {{1, 0}, {6, 0}}),
    G(30, 3, 2, 1, 0, "1 1 21", {{1, 1}, {6, 0}}),
    G(31, 3, 3, 1, 0, "1 1 a", {{1, 0}, {6, 1}}),
    G(32, 3, 4, 1, 0, "1 1 21/a", {{1, 1}, {6, 1}}),
    G(33, 3, 5, 1, 0, "1 1 b", {{1, 0}, {6, 2}}),
    G(34, 3, 6, 1, 0, "1 1 21/b", {{1, 1}, {6, 2}}),
    G(35, 3, 7, 1, 0, "1 1 n", {{1, 0}, {6, 4}}),
    G(36, 3, 8, 1, 0, "1 1 21/n", {{1, 1}, {6, 4}}),
    G(37, 3, 9, 3, 3, "1 1 _", {{1, 1}, {6, 1}}),
    G(38, 3, 10, 3, 3, "1 1 n", {{1, 1}, {6, 3}}),
    G(39, 3, 11, 2, 2, "1 1 _", {{1, 1}, {6, 2}}),
    G(40, 3, 12, 2, 2, "1 1 a", {{1, 1}, {6, 3}}),
    G(41, 3, 13, 5, 4, "1 1 _", {{1, 1}, {6, 4}}),
    G(42, 3, 14, 5, 4, "1 1 b", {{1, 1}, {6, 3}}),
    G(43, 4, 1, 1, 0, "_ _ _", {{3, 0}, {2, 0}, {1, 0}, {4, 0}, {5, 0}, {6, 0}}),
    G(44, 4, 2, 1, 0, "_ _ 21", {{3, 0}, {2, 0}, {1, 1}, {4, 0}, {5, 0}, {6, 0}}),
    G(45, 4, 3, 1, 0, "_ 21 _", {{3, 0}, {2, 1}, {1, 0}, {4, 0}, {5, 0}, {6, 0}}),
    G(46, 4, 4, 1, 0, "_ 21 21", {{3, 0}, {2, 1}, {1, 1}, {4, 0}, {5, 0}, {6, 0}}),
    G(47, 4, 5, 1, 0, "21 _ _", {{3, 1}, {2, 0}, {1, 0}, {4, 0}, {5, 0}, {6, 0}}),
    G(48, 4, 6, 1, 0, "21 _ 21", {{3, 1}, {2, 0}, {1, 1}, {4, 0}, {5, 0}, {6, 0}}),
    G(49, 4, 7, 1, 0, "21 21 _", {{3, 1}, {2, 1}, {1, 0}, {4, 0}, {5, 0}, {6, 0}}),
    G(50, 4, 8, 1, 0, "21 21 21", {{3, 1}, {2, 1}, {1, 1}, {4, 0}, {5, 0}, {6, 0}}),
    G(51, 4, 9, 1, 0, "_ _ a", {{3, 1}, {2, 0}, {1, 0}, {4, 0}, {5, 0}, {6, 1}}),
    G(52, 4, 10, 1, 0, "_ _ b", {{3, 0}, {2, 1}, {1, 0}, {4, 0}, {5, 0}, {6, 2}}),
    G(53, 4, 11, 1, 0, "_ _ n", {{3, 1}, {2, 1}, {1, 0}, {4, 0}, {5, 0}, {6, 4}}),
    G(54, 4, 12, 1, 0, "_ a _", {{3, 1}, {2, 0}, {1, 0}, {4, 0}, {5, 1}, {6, 0}}),
    G(55, 4, 13, 1, 0, "_ a a", {{3, 1}, {2, 0}, {1, 0}, {4, 0}, {5, 1}, {6, 1}}),
    G(56, 4, 14, 1, 0, "_ a b", {{3, 1}, {2, 1}, {1, 0}, {4, 0}, {5, 1}, {6, 2}}),
    G(57, 4, 15, 1, 0, "_ a n", {{3, 1}, {2, 1}, {1, 0}, {4, 0}, {5, 1}, {6, 4}}),
    G(58, 4, 16, 1, 0, "_ c _", {{3, 0}, {2, 0}, {1, 1}, {4, 0}, {5, 2}, {6, 0}}),
    G(59, 4, 17, 1, 0, "_ c a", {{3, 1}, {2, 0}, {1, 1}, {4, 0}, {5, 2}, {6, 1}}),
    G(60, 4, 18, 1, 0, "_ c b", {{3, 0}, {2, 1}, {1, 1}, {4, 0}, {5, 2}, {6, 2}}),
    G(61, 4, 19, 1, 0, "_ c n", {{3, 1}, {2, 1}, {1, 1}, {4, 0}, {5, 2}, {6, 4}}),
    G(62, 4, 20, 1, 0, "_ n _", {{3, 1}, {2, 0}, {1, 1}, {4, 0}, {5, 4}, {6, 0}}),
    G(63, 4, 21, 1, 0, "_ n a", {{3, 1}, {2, 0}, {1, 1}, {4, 0}, {5, 4}, {6, 1}}),
    G(64, 4, 22, 1, 0, "_ n b", {{3, 1}, {2, 1}, {1, 1}, {4, 0}, {5, 4}, {6, 2}}),
    G(65, 4, 23, 1, 0, "_ n n", {{3, 1}, {2, 1}, {1, 1}, {4, 0}, {5, 4}, {6, 4}}),
    G(66, 4, 24, 1, 0, "b _ _", {{3, 0}, {2, 1}, {1, 0}, {4, 1}, {5, 0}, {6, 0}}),
    G(67, 4, 25, 1, 0, "b _ a", {{3, 1}, {2, 1}, {1, 0}, {4, 1}, {5, 0}, {6, 1}}),
    G(68, 4, 26, 1, 0, "b _ b", {{3, 0}, {2, 1}, {1, 0}, {4, 1}, {5, 0}, {6, 2}}),
    G(69, 4, 27, 1, 0, "b _ n", {{3, 1}, {2, 1}, {1, 0}, {4, 1}, {5, 0}, {6, 4}}),
    G(70, 4, 28, 1, 0, "b a _", {{3, 1}, {2, 1}, {1, 0}, {4, 1}, {5, 1}, {6, 0}}),
    G(71, 4, 29, 1, 0, "b a a", {{3, 1}, {2, 1}, {1, 0}, {4, 1}, {5, 1}, {6, 1}}),
    G(72, 4, 30, 1, 0, "b a b", {{3, 1}, {2, 1}, {1, 0}, {4, 1}, {5, 1}, {6, 2}}),
    G(73, 4, 31, 1, 0, "b a n", {{3, 1}, {2, 1}, {1, 0}, {4, 1}, {5, 1}, {6, 4}}),
    G(74, 4, 32, 1, 0, "b c _", {{3, 0}, {2, 1}, {1, 1}, {4, 1}, {5, 2}, {6, 0}}),
    G(75, 4, 33, 1, 0, "b c a", {{3, 1}, {2, 1}, {1, 1}, {4, 1}, {5, 2}, {6, 1}}),
    G(76, 4, 34, 1, 0, "b c b", {{3, 0}, {2, 1}, {1, 1}, {4, 1}, {5, 2}, {6, 2}}),
    G(77, 4, 35, 1, 0, "b c n", {{3, 1}, {2, 1}, {1, 1}, {4, 1}, {5, 2}, {6, 4}}),
    G(78, 4, 36, 1, 0, "b n _", {{3, 1}, {2, 1}, {1, 1}, {4, 1}, {5, 4}, {6, 0}}),
    G(79, 4, 37, 1, 0, "b n a", {{3, 1}, {2, 1}, {1, 1}, {4, 1}, {5, 4}, {6, 1}}),
    G(80, 4, 38, 1, 0, "b n b", {{3, 1}, {2, 1}, {1, 1}, {4, 1}, {5, 4}, {6, 2}}),
    G(81, 4, 39, 1, 0, "b n n", {{3, 1}, {2, 1}, {1, 1}, {4, 1}, {5, 4}, {6, 4}}),
    G(82, 4, 40, 1, 0, "c _ _", {{3, 0}, {2, 0}, {1, 1}, {4, 2}, {5, 0}, {6, 0}}),
    G(83, 4, 41, 1, 0, "c _ a", {{3, 1}, {2, 0}, {1, 1}, {4, 2}, {5, 0}, {6, 1}}),
    G(84, 4, 42, 1, 0, "c _ b", {{3, 0}, {2, 1}, {1, 1}, {4, 2}, {5, 0}, {6, 2}}),
    G(85, 4, 43, 1, 0, "c _ n", {{3, 1}, {2, 1}, {1, 1}, {4, 2}, {5, 0}, {6, 4}}),
    G(86, 4, 44, 1, 0, "c a _", {{3, 1}, {2, 0}, {1, 1}, {4, 2}, {5, 1}, {6, 0}}),
    G(87, 4, 45, 1, 0, "c a a", {{3, 1}, {2, 0}, {1, 1}, {4, 2}, {5, 1}, {6, 1}}),
    G(88, 4, 46, 1, 0, "c a b", {{3, 1}, {2, 1}, {1, 1}, {4, 2}, {5, 1}, {6, 2}}),
    G(89, 4, 47, 1, 0, "c a n", {{3, 1}, {2, 1}, {1, 1}, {4, 2}, {5, 1}, {6, 4}}),
    G(90, 4, 48, 1, 0, "c c _", {{3, 0}, {2, 0}, {1, 1}, {4, 2}, {5, 2}, {6, 0}}),
    G(91, 4, 49, 1, 0, "c c a", {{3, 1}, {2, 0}, {1, 1}, {4, 2}, {5, 2}, {6, 1}}),
    G(92, 4, 50, 1, 0, "c c b", {{3, 0}, {2, 1}, {1, 1}, {4, 2}, {5, 2}, {6, 2}}),
    G(93, 4, 51, 1, 0, "c c n", {{3, 1}, {2, 1}, {1, 1}, {4, 2}, {5, 2}, {6, 4}}),
    G(94, 4, 52, 1, 0, "c n _", {{3, 1}, {2, 0}, {1, 1}, {4, 2}, {5, 4}, {6, 0}}),
    G(95, 4, 53, 1, 0, "c n a", {{3, 1}, {2, 0}, {1, 1}, {4, 2}, {5, 4}, {6, 1}}),
    G(96, 4, 54, 1, 0, "c n b", {{3, 1}, {2, 1}, {1, 1}, {4, 2}, {5, 4}, {6, 2}}),
    G(97, 4, 55, 1, 0, "c n n", {{3, 1}, {2, 1}, {1, 1}, {4, 2}, {5, 4}, {6, 4}}),
    G(98, 4, 56, 1, 0, "n _ _", {{3, 0}, {2, 1}, {1, 1}, {4, 4}, {5, 0}, {6, 0}}),
    G(99, 4, 57, 1, 0, "n _ a", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 0}, {6, 1}}),
    G(100, 4, 58, 1, 0, "n _ b", {{3, 0}, {2, 1}, {1, 1}, {4, 4}, {5, 0}, {6, 2}}),
    G(101, 4, 59, 1, 0, "n _ n", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 0}, {6, 4}}),
    G(102, 4, 60, 1, 0, "n a _", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 1}, {6, 0}}),
    G(103, 4, 61, 1, 0, "n a a", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 1}, {6, 1}}),
    G(104, 4, 62, 1, 0, "n a b", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 1}, {6, 2}}),
    G(105, 4, 63, 1, 0, "n a n", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 1}, {6, 4}}),
    G(106, 4, 64, 1, 0, "n c _", {{3, 0}, {2, 1}, {1, 1}, {4, 4}, {5, 2}, {6, 0}}),
    G(107, 4, 65, 1, 0, "n c a", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 2}, {6, 1}}),
    G(108, 4, 66, 1, 0, "n c b", {{3, 0}, {2, 1}, {1, 1}, {4, 4}, {5, 2}, {6, 2}}),
    G(109, 4, 67, 1, 0, "n c n", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 2}, {6, 4}}),
    G(110, 4, 68, 1, 0, "n n _", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 4}, {6, 0}}),
    G(111, 4, 69, 1, 0, "n n a", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 4}, {6, 1}}),
    G(112, 4, 70, 1, 0, "n n b", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 4}, {6, 2}}),
    G(113, 4, 71, 1, 0, "n n n", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 4}, {6, 4}}),
    G(114, 4, 72, 4, 1, "_ _ _", {{3, 1}, {2, 1}, {1, 0}, {4, 1}, {5, 1}, {6, 4}}),
    G(115, 4, 73, 4, 1, "_ _ 21", {{3, 1}, {2, 1}, {1, 1}, {4, 1}, {5, 1}, {6, 4}}),
    G(116, 4, 74, 4, 1, "_ _ (ab)", {{3, 1}, {2, 1}, {1, 0}, {4, 1}, {5, 1}, {6, 3}}),
    G(117, 4, 75, 4, 1, "_ c _", {{3, 1}, {2, 1}, {1, 1}, {4, 1}, {5, 3}, {6, 4}}),
    G(118, 4, 76, 4, 1, "_ c (ab)", {{3, 1}, {2, 1}, {1, 1}, {4, 1}, {5, 3}, {6, 3}}),
    G(119, 4, 77, 4, 1, "c _ _", {{3, 1}, {2, 1}, {1, 1}, {4, 3}, {5, 1}, {6, 4}}),
    G(120, 4, 78, 4, 1, "c _ (ab)", {{3, 1}, {2, 1}, {1, 1}, {4, 3}, {5, 1}, {6, 3}}),
    G(121, 4, 79, 4, 1, "c c _", {{3, 1}, {2, 1}, {1, 1}, {4, 3}, {5, 3}, {6, 4}}),
    G(122, 4, 80, 4, 1, "c c (ab)", {{3, 1}, {2, 1}, {1, 1}, {4, 3}, {5, 3}, {6, 3}}),
    G(123, 4, 81, 3, 3, "_ _ _", {{3, 1}, {2, 0}, {1, 1}, {4, 2}, {5, 4}, {6, 1}}),
    G(124, 4, 82, 3, 3, "_ 21 _", {{3, 1}, {2, 1}, {1, 1}, {4, 2}, {5, 4}, {6, 1}}),
    G(125, 4, 83, 3, 3, "_ _ b", {{3, 1}, {2, 1}, {1, 1}, {4, 2}, {5, 4}, {6, 3}}),
    G(126, 4, 84, 3, 3, "_ (ac) _", {{3, 1}, {2, 0}, {1, 1}, {4, 2}, {5, 3}, {6, 1}}),
    G(127, 4, 85, 3, 3, "_ (ac) b", {{3, 1}, {2, 1}, {1, 1}, {4, 2}, {5, 3}, {6, 3}}),
    G(128, 4, 86, 3, 3, "b _ _", {{3, 1}, {2, 1}, {1, 1}, {4, 3}, {5, 4}, {6, 1}}),
    G(129, 4, 87, 3, 3, "b _ b", {{3, 1}, {2, 1}, {1, 1}, {4, 3}, {5, 4}, {6, 3}}),
    G(130, 4, 88, 3, 3, "b (ac) _", {{3, 1}, {2, 1}, {1, 1}, {4, 3}, {5, 3}, {6, 1}}),
    G(131, 4, 89, 3, 3, "b (ac) b", {{3, 1}, {2, 1}, {1, 1}, {4, 3}, {5, 3}, {6, 3}}),
    G(132, 4, 90, 2, 2, "_ _ _", {{3, 0}, {2, 1}, {1, 1}, {4, 4}, {5, 2}, {6, 2}}),
    G(133, 4, 91, 2, 2, "21 _ _", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 2}, {6, 2}}),
    G(134, 4, 92, 2, 2, "_ _ a", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 2}, {6, 3}}),
    G(135, 4, 93, 2, 2, "_ a _", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 3}, {6, 2}}),
    G(136, 4, 94, 2, 2, "_ a a", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 3}, {6, 3}}),
    G(137, 4, 95, 2, 2, "(bc) _ _", {{3, 0}, {2, 1}, {1, 1}, {4, 3}, {5, 2}, {6, 2}}),
    G(138, 4, 96, 2, 2, "(bc) _ a", {{3, 1}, {2, 1}, {1, 1}, {4, 3}, {5, 2}, {6, 3}}),
    G(139, 4, 97, 2, 2, "(bc) a _", {{3, 1}, {2, 1}, {1, 1}, {4, 3}, {5, 3}, {6, 2}}),
    G(140, 4, 98, 2, 2, "(bc) a a", {{3, 1}, {2, 1}, {1, 1}, {4, 3}, {5, 3}, {6, 3}}),
    G(141, 4, 99, 5, 4, "_ _ _", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 4}, {6, 4}}),
    G(142, 4, 100, 5, 4, "_ _ (ab)", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 4}, {6, 3}}),
    G(143, 4, 101, 5, 4, "_ (ac) _", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 3}, {6, 4}}),
    G(144, 4, 102, 5, 4, "_ c b", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 3}, {6, 3}}),
    G(145, 4, 103, 5, 4, "(bc) _ _", {{3, 1}, {2, 1}, {1, 1}, {4, 3}, {5, 4}, {6, 4}}),
    G(146, 4, 104, 5, 4, "c _ a", {{3, 1}, {2, 1}, {1, 1}, {4, 3}, {5, 4}, {6, 3}}),
    G(147, 4, 105, 5, 4, "b a _", {{3, 1}, {2, 1}, {1, 1}, {4, 3}, {5, 3}, {6, 4}}),
    G(148, 4, 106, 5, 4, "b c a", {{3, 1}, {2, 1}, {1, 1}, {4, 3}, {5, 3}, {6, 3}}),
    G(149, 4, 107, 6, 5, "_ _ _", {{3, 1}, {2, 1}, {1, 1}, {4, 4}, {5, 4}, {6, 4}}),
    G(150, 4, 108, 6, 5, "_ d d", {{3, 2}, {2, 2}, {1, 2}, {4, 3}, {5, 5}, {6, 5}}),
    G(151, 4, 109, 6, 5, "d _ d", {{3, 2}, {2, 2}, {1, 2}, {4, 5}, {5, 3}, {6, 5}}),
    G(152, 4, 110, 6, 5, "d d _", {{3, 2}, {2, 2}, {1, 2}, {4, 5}, {5, 5}, {6, 3}}),
    G(153, 4, 111, 6, 5, "d d d", {{3, 2}, {2, 2}, {1, 2}, {4, 5}, {5, 5}, {6, 5}}),
    G(154, 5, 1, 1, 0, "_ _ _", {{1, 0}, {2, 0}, {8, 0}, {6, 0}, {4, 0}, {10, 0}}),
    G(155, 5, 2, 1, 0, "_ 21 _", {{1, 0}, {2, 1}, {8, 0}, {6, 0}, {4, 0}, {10, 0}}),
    G(156, 5, 3, 1, 0, "42 _ _", {{1, 1}, {2, 0}, {8, 0}, {6, 0}, {4, 0}, {10, 0}}),
    G(157, 5, 4, 1, 0, "42 21 _", {{1, 1}, {2, 1}, {8, 0}, {6, 0}, {4, 0}, {10, 0}}),
    G(158, 5, 5, 1, 0, "41 _ _", {{1, 2}, {2, 0}, {8, 0}, {6, 0}, {4, 0}, {10, 0}}),
    G(159, 5, 6, 1, 0, "41 21 _", {{1, 2}, {2, 1}, {8, 0}, {6, 0}, {4, 0}, {10, 0}}),
    G(160, 5, 7, 1, 0, "_ _ c", {{1, 1}, {2, 0}, {8, 0}, {6, 0}, {4, 0}, {10, 1}}),
    G(161, 5, 8, 1, 0, "_ 21 c", {{1, 1}, {2, 1}, {8, 0}, {6, 0}, {4, 0}, {10, 1}}),
    G(162, 5, 9, 1, 0, "_ b _", {{1, 0}, {2, 1}, {8, 0}, {6, 0}, {4, 1}, {10, 0}}),
    G(163, 5, 10, 1, 0, "_ b c", {{1, 1}, {2, 1}, {8, 0}, {6, 0}, {4, 1}, {10, 1}}),
    G(164, 5, 11, 1, 0, "_ c _", {{1, 1}, {2, 0}, {8, 0}, {6, 0}, {4, 2}, {10, 0}}),
    G(165, 5, 12, 1, 0, "_ c c", {{1, 1}, {2, 0}, {8, 0}, {6, 0}, {4, 2}, {10, 1}}),
    G(166, 5, 13, 1, 0, "_ n _", {{1, 1}, {2, 1}, {8, 0}, {6, 0}, {4, 4}, {10, 0}}),
    G(167, 5, 14, 1, 0, "_ n c", {{1, 1}, {2, 1}, {8, 0}, {6, 0}, {4, 4}, {10, 1}}),
    G(168, 5, 15, 1, 0, "n _ _", {{1, 0}, {2, 1}, {8, 0}, {6, 4}, {4, 0}, {10, 0}}),
    G(169, 5, 16, 1, 0, "42/n _ _", {{1, 1}, {2, 1}, {8, 0}, {6, 4}, {4, 0}, {10, 0}}),
    G(170, 5, 17, 1, 0, "n _ c", {{1, 1}, {2, 1}, {8, 0}, {6, 4}, {4, 0}, {10, 1}}),
    G(171, 5, 18, 1, 0, "n b _", {{1, 0}, {2, 1}, {8, 0}, {6, 4}, {4, 1}, {10, 0}}),
    G(172, 5, 19, 1, 0, "n b c", {{1, 1}, {2, 1}, {8, 0}, {6, 4}, {4, 1}, {10, 1}}),
    G(173, 5, 20, 1, 0, "n c _", {{1, 1}, {2, 1}, {8, 0}, {6, 4}, {4, 2}, {10, 0}}),
    G(174, 5, 21, 1, 0, "n c c", {{1, 1}, {2, 1}, {8, 0}, {6, 4}, {4, 2}, {10, 1}}),
    G(175, 5, 22, 1, 0, "n n _", {{1, 1}, {2, 1}, {8, 0}, {6, 4}, {4, 4}, {10, 0}}),
    G(176, 5, 23, 1, 0, "n n c", {{1, 1}, {2, 1}, {8, 0}, {6, 4}, {4, 4}, {10, 1}}),
    G(177, 5, 24, 5, 4, "_ _ _", {{1, 1}, {2, 1}, {8, 0}, {6, 4}, {4, 4}, {10, 1}}),
    G(178, 5, 25, 5, 4, "41 _ _", {{1, 2}, {2, 1}, {8, 0}, {6, 4}, {4, 4}, {10, 1}}),
    G(179, 5, 26, 5, 4, "_ _ d", {{1, 2}, {2, 1}, {8, 1}, {6, 4}, {4, 4}, {10, 2}}),
    G(180, 5, 27, 5, 4, "_ c _", {{1, 1}, {2, 1}, {8, 0}, {6, 4}, {4, 3}, {10, 1}}),
    G(181, 5, 28, 5, 4, "_ c d", {{1, 2}, {2, 1}, {8, 1}, {6, 4}, {4, 3}, {10, 2}}),
    G(182, 5, 29, 5, 4, "41/a _ _", {{1, 2}, {2, 1}, {8, 1}, {6, 3}, {4, 4}, {10, 1}}),
    G(183, 5, 30, 5, 4, "a _ d", {{1, 2}, {2, 1}, {8, 1}, {6, 3}, {4, 4}, {10, 2}}),
    G(184, 5, 31, 5, 4, "a c d", {{1, 2}, {2, 1}, {8, 1}, {6, 3}, {4, 3}, {10, 2}}),
    G(185, 6, 1, 1, 0, "_ _ _", {{1, 0}, {9, 0}, {10, 0}}),
    G(186, 6, 2, 1, 0, "31 _ _", {{1, 3}, {9, 0}, {10, 0}}),
    G(187, 6, 6, 1, 0, "_ _ c", {{1, 1}, {9, 0}, {10, 1}}),
    G(188, 6, 7, 1, 0, "_ c _", {{1, 1}, {9, 1}, {10, 0}}),
    G(189, 6, 9, 7, 6, "(obv) _ _", {{1, 3}, {9, 2}, {10, 3}}),
    G(190, 6, 10, 7, 6, "(obv) _ c", {{1, 4}, {9, 3}, {10, 3}}),
    G(191, 6, 11, 7, 7, "(rev) _ _", {{1, 3}, {9, 4}, {10, 3}}),
    G(192, 6, 12, 7, 7, "(rev) _ c", {{1, 4}, {9, 5}, {10, 3}}),
    G(193, 8, 1, 7, 0, "_  _", {{10, 0}}),
    G(194, 8, 2, 7, 0, "_  c", {{10, 1}}),
    G(195, 6, 3, 1, 0, "63 _ _", {{1, 1}, {9, 0}, {10, 0}}),
    G(196, 6, 4, 1, 0, "62 _ _", {{1, 3}, {9, 0}, {10, 0}}),
    G(197, 6, 5, 1, 0, "61 _ _", {{1, 4}, {9, 0}, {10, 0}}),
    G(198, 6, 8, 1, 0, "_ c c", {{1, 1}, {9, 1}, {10, 1}}),
    G(199, 7, 1, 1, 0, "_ _ _", {{1, 0}, {4, 0}, {10, 0}}),
    G(200, 7, 2, 1, 0, "21 _ _", {{1, 1}, {4, 0}, {10, 0}}),
    G(201, 7, 3, 1, 0, "42 _ _", {{1, 1}, {4, 0}, {10, 0}}),
    G(202, 7, 4, 1, 0, "41 _ _", {{1, 2}, {4, 0}, {10, 0}}),
    G(203, 7, 5, 1, 0, "_ _ n", {{1, 1}, {4, 0}, {10, 1}}),
    G(204, 7, 6, 1, 0, "a  _ _", {{1, 1}, {4, 1}, {10, 0}}),
    G(205, 7, 8, 1, 0, "n _ _", {{1, 1}, {4, 4}, {10, 0}}),
    G(206, 7, 10, 1, 0, "n _ n", {{1, 1}, {4, 4}, {10, 1}}),
    G(207, 7, 9, 5, 4, "_ _ _", {{1, 1}, {4, 4}, {10, 1}}),
    G(208, 7, 11, 5, 4, "41 _ _", {{1, 2}, {4, 4}, {10, 1}}),
    G(209, 7, 12, 5, 4, "_ _ d", {{1, 2}, {4, 4}, {10, 2}}),
    G(210, 7, 7, 5, 4, "a  _ _", {{1, 1}, {4, 3}, {10, 1}}),
    G(211, 7, 13, 5, 4, "a  _ d", {{1, 2}, {4, 3}, {10, 2}}),
    G(212, 7, 17, 6, 5, "_ _ _", {{1, 1}, {4, 3}, {10, 4}}),
    G(213, 7, 14, 6, 5, "41 _ _", {{1, 2}, {4, 3}, {10, 4}}),
    G(214, 7, 15, 6, 5, "_  _ c", {{1, 1}, {4, 3}, {10, 5}}),
    G(215, 7, 18, 6, 5, "d  _ _", {{1, 2}, {4, 5}, {10, 4}}),
    G(216, 7, 16, 6, 5, "d  _ c", {{1, 2}, {4, 5}, {10, 5}}),
  };
  return t;
}

// Indexed by lattice code, with blanks for code 0. Each text is three characters wide, which the
// column widths in extinction_group_text() count on.
const char* const kLatticeTexts[9] = {"   ", " P ", " A ", " B ", " C ", " I ", " F ", " R ", " H "};

// Pattern codes and the extinction-group table.
std::vector<std::string>& pattern_texts() {
  // A pattern's code is its position, from 1, in order of first appearance in the table, so
  // inserting a row can shift the codes after it. Texts are compared exactly, inner blanks
  // included: "_ _ c" and "_  _ c" get two different codes.
  static std::vector<std::string> p;
  if (p.empty())
    for (int s = 1; s <= kExtinctionGroups; ++s) {
      const std::string t = table()[static_cast<std::size_t>(s)].pattern;
      if (std::find(p.begin(), p.end(), t) == p.end()) p.push_back(t);
    }
  return p;
}

// build_extinction_group_table() uses the pattern code as an index without a range test, so the
// table may not hold more than this many different patterns.
constexpr int kMaxPatternCodes = 200;
std::array<std::array<std::array<int, kMaxPatternCodes + 1>, 9>, 9> group_table{};
bool group_table_built = false;

// Raises values below 0.1 to 0.1 and leaves larger ones alone, so that one near-zero probability
// cuts a product to a tenth at the least instead of wiping it out. There is no upper limit.
float floor01(float x) { return std::max(x, 0.1f); }

}  // namespace

const ExtinctionGroup& extinction_group(int serial) {
  // A serial below 0 gives the empty row 0 and one above the last gives the last group, so a
  // caller that must tell a bad serial apart has to test it beforehand.
  return table()[static_cast<std::size_t>(std::clamp(serial, 0, kExtinctionGroups))];
}

int family_group_count(int laue) {
  // Group counts by Laue code, which have to agree with the table: a row added there without
  // raising its family's count would be left out of the ranking.
  static const int n[9] = {0, 14, 14, 14, 111, 31, 12, 18, 2};
  return laue >= 0 && laue <= 8 ? n[laue] : 0;
}

int family_group_serial(int laue, int i) {
  // Filled on the first call by inverting the table. The second extent is 112 because places count
  // from 1 and the orthorhombic family has 111 groups.
  static std::array<std::array<int, 112>, 9> s{};
  static bool built = false;
  if (!built) {
    for (int k = 1; k <= kExtinctionGroups; ++k) {
      const ExtinctionGroup& g = extinction_group(k);
      s[static_cast<std::size_t>(g.laue)][static_cast<std::size_t>(g.index)] = k;
    }
    built = true;
  }
  // 0 is the serial of the empty row, so passing it on to extinction_group() yields a group
  // without factors.
  if (laue < 1 || laue > 8 || i < 1 || i > family_group_count(laue)) return 0;
  return s[static_cast<std::size_t>(laue)][static_cast<std::size_t>(i)];
}

std::string lattice_text(int code) { return code >= 1 && code <= 8 ? kLatticeTexts[code] : "   "; }

std::string extinction_group_text(int serial) {
  const ExtinctionGroup& g = extinction_group(serial);
  return ff::pad(lattice_text(g.lattice) + ff::pad(g.pattern, 16) + " ", 20);
}

int pattern_code(std::string_view pattern) {
  const auto& p = pattern_texts();
  // Trailing blanks are dropped first, so a text padded for the listing still matches. An unknown
  // pattern gives code 0, which extinction_group_serial() treats as out of range.
  const auto it = std::find(p.begin(), p.end(), std::string(ff::rtrim(pattern)));
  return it == p.end() ? 0 : static_cast<int>(it - p.begin()) + 1;
}

void build_extinction_group_table() {
  // Slots that no group claims keep 15, the serial of P "1 _ 1", so a combination missing from the
  // table comes back as that group and not as 0.
  for (auto& a : group_table)
    for (auto& b : a) b.fill(15);
  for (int s = 1; s <= kExtinctionGroups; ++s) {
    const ExtinctionGroup& g = extinction_group(s);
    group_table[static_cast<std::size_t>(g.laue)][static_cast<std::size_t>(g.lattice)]
               [static_cast<std::size_t>(pattern_code(g.pattern))] = s;
  }
  group_table_built = true;
}

int extinction_group_serial(int laue, int lattice, int pattern) {
  // The same fallback of 15 for keys outside the table; the range test also protects the indexing
  // below.
  if (laue < 1 || laue > 8 || lattice < 1 || lattice > 8 || pattern < 1 || pattern > kMaxPatternCodes) return 15;
  if (!group_table_built) build_extinction_group_table();
  return group_table[static_cast<std::size_t>(laue)][static_cast<std::size_t>(lattice)][static_cast<std::size_t>(pattern)];
}

bool group_predicts_absent(int serial, int h, int k, int l, std::span<const std::array<std::array<int, 3>, 3>> rotations) {
  const ExtinctionGroup& g = extinction_group(serial);
  // The centring applies to general reflections, so it is tested on hkl itself, before the cost of
  // forming equivalents.
  if (g.lattice_cond > 0 && !satisfies_condition(7, g.lattice_cond, h, k, l)) return true;
  // The equivalents are needed because the table names one class for a set of symmetry-related
  // zones or axes. With a fourfold axis along c, (1 0 2) is an h0l reflection that no tetragonal
  // row examines, but its equivalent (0 -1 2) falls under 0kl and is tested there.
  std::vector<std::array<int, 3>> eq{{h, k, l}};
  for (const auto& r : rotations) {
    // The indices multiply the matrix from the left, as a row vector: new h is h r00 + k r10 + l
    // r20. Using the rows in place of the columns would apply the transposed rotation.
    const std::array<int, 3> e{h * r[0][0] + k * r[1][0] + l * r[2][0], h * r[0][1] + k * r[1][1] + l * r[2][1],
                               h * r[0][2] + k * r[1][2] + l * r[2][2]};
    if (std::find(eq.begin(), eq.end(), e) == eq.end()) eq.push_back(e);
  }
  for (int f = 0; f < g.nfactors; ++f) {
    const int c = g.factors[static_cast<std::size_t>(f)][0], j = g.factors[static_cast<std::size_t>(f)][1];
    // Condition 0 marks a class the group leaves unrestricted, so it can make nothing absent.
    if (j == 0) continue;
    // One equivalent that breaks one condition is enough, since equivalent reflections are absent
    // together.
    for (const auto& e : eq)
      if (in_reflection_class(c, e[0], e[1], e[2]) && !satisfies_condition(c, j, e[0], e[1], e[2])) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Probabilities.

float shrink_toward_half(int c, int j, float x) {
  // The count is stored as a floating-point number, hence the rounding. It measures how much
  // evidence stands behind x: with more than four reflections x is only floored, with fewer it is
  // drawn toward 0.5.
  const long n = std::lround(sgdet.violated[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)].n);
  float r = x;
  if (n <= 4) {
    // The exponent falls from 0.5 at n = 0 to 0 at n = 4. With no reflections 0.9 becomes 0.9
    // exp(-0.5) = 0.546; with two it becomes 0.9 exp(-0.25) = 0.701.
    const float e = static_cast<float>(4 - n) * 0.125f;
    if (x < 0.5f) {
      const float t = x * std::exp(e);
      // The cap keeps the pull from crossing the middle: with n = 0, x = 0.4 would grow to 0.66
      // and is held at 0.5. The other branch has the matching lower limit.
      r = t < 0.5f ? t : 0.5f;
    } else {
      const float t = x * std::exp(-e);
      r = t >= 0.5f ? t : 0.5f;
    }
  }
  return floor01(r);
}

float presence_probability(int c, int j) {
  // The clamp keeps the result between 0.1 and 1 however large the statistic gets: e = 0.25 gives
  // 0.75, and e = 1.4 gives 0.1.
  const double e = sgdet.e[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)];
  return 1.0f - static_cast<float>(std::clamp(e, 0.0, 0.9));
}

float axial_presence_probability(int c, int j) {
  const auto uc = static_cast<std::size_t>(c), uj = static_cast<std::size_t>(j);
  float d = static_cast<float>(std::clamp(sgdet.violated[uc][uj].d, 0.0, 0.9));
  // A high value among the violating reflections counts for less when the satisfying ones are far
  // stronger. With d = 0.7 and 2.8 on the satisfied side, 2.8 exceeds 3.5 x 0.7 = 2.45, so d drops
  // to 0.4 and the probability before shrinking is 0.6 instead of 0.3. The comparison uses the
  // clamped d.
  if (d >= 0.6f && reflsets.satisfied[uc][uj].d > 3.5 * d) d = 0.4f;
  return shrink_toward_half(c, j, 1.0f - d);
}

std::vector<int> shell_sort_gaps(int count) {
  std::vector<int> gaps;
  // One record or none needs no sorting, and the empty list makes that plain to the caller.
  if (count <= 1) return gaps;
  int g = 0;
  for (int d = 2;; d *= 2) {
    // Successive halvings of the count, never below 1, so the list ends with gap 1: a count of 12
    // gives 6, 3, 1, and a count of 3 gives just 1.
    g = std::max(count / d, 1);
    gaps.push_back(g);
    if (g < 2) break;
  }
  return gaps;
}

void shell_sort_records(std::span<float> values, int first, int count, int length, int key) {
  if (count <= 1 || length < 1) return;
  const bool descending = key < 0;
  // The sign of `key` picks the direction, and the word is numbered differently on each side: -1
  // sorts descending on word 1, 0 ascending on word 1, and 1 ascending on word 2.
  const int kw = descending ? -key : key + 1;
  // Records and words count from 1, and `first` is the 1-based position of the first record's
  // first word. With first = 1 and length = 2, word 2 of record 3 is values[5].
  auto at = [&](int r, int w) -> float& { return values[static_cast<std::size_t>(first - 1 + (r - 1) * length + w - 1)]; };
  for (const int g : shell_sort_gaps(count)) {
    bool exchanged = true;
    // Each gap is swept until a sweep exchanges nothing. The final gap of 1 therefore settles the
    // order by itself; the larger gaps just shorten the way there.
    while (exchanged) {
      exchanged = false;
      for (int r = 1; r <= count - g; ++r) {
        const float a = at(r, kw), b = at(r + g, kw);
        // The comparison is strict, so equal keys are never exchanged; swapping them would keep
        // `exchanged` set and the loop would not end.
        if (descending ? a < b : a > b) {
          // The whole record moves, which keeps a figure together with its group number.
          for (int w = 1; w <= length; ++w) std::swap(at(r, w), at(r + g, w));
          exchanged = true;
        }
      }
    }
  }
}

namespace {

using Probs = FamilyProbabilities;

// The kind decides the statistic: presence uses `e` directly, axial uses the `d` values with the
// small-count shrinking, and dglide uses `e` with that shrinking.
enum class Kind { presence, axial, dglide };
struct Item {
  int c, j;
  Kind kind;
};

// What a family examines: the probabilities, the conditions whose largest
// presence makes a class's absence probability, the lattice conditions.
struct Family {
  int laue = 0;
  std::vector<Item> items;
  std::vector<std::pair<int, std::vector<int>>> absence;  // class, conditions
  // These numbers index both the class 7 statistics and the `lat` factors. They are condition
  // numbers and not lattice codes: C has lattice code 4 but condition 1.
  std::vector<int> lattices;                              // hkl conditions of the centrings
  bool orthorhombic_lattice = false;
  // When false, corrected values may fall below 0.1 or, through an absence formed from a presence
  // above 1, below zero.
  bool floors_in_pass2 = true;
  std::vector<int> floor_before_absence;  // classes floored before their q is formed (pass 2)
  // Pairs of class and condition that keep their pass 1 value when the correction is applied.
  std::vector<std::array<int, 2>> uncorrected;
  int listed = 0;  // groups listed (0: all)
  // Selects the heading and the number format of the ranking; it has no effect on the figures.
  enum class Line { monoclinic, orthorhombic, exponent, fixed } line = Line::fixed;
};

float& at(ClassCondTable<float>& t, int c, int j) { return t[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)]; }
double cf(int c, int j) { return reflsets.correction[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)]; }

// A class is free of conditions to the extent that its most likely condition fails: presences 0.3,
// 0.6 and 0.2 give an absence of 1 - 0.6 = 0.4. It reads `p.v`, so the presences of these classes
// have to be final for the pass before it runs.
void form_absences(const Family& f, Probs& p, bool floor) {
  for (const auto& [c, js] : f.absence) {
    float m = 0.0f;
    for (int j : js) m = std::max(m, at(p.v, c, j));
    const float q = 1.0f - m;
    p.q[static_cast<std::size_t>(c)] = floor ? floor01(q) : q;
  }
}

void form_primitive(const Family& f, Probs& p, bool floor) {
  float m = 0.0f;
  for (int j : f.lattices) m = std::max(m, p.lat[static_cast<std::size_t>(j)]);
  // Slot 0 is the primitive lattice, whose groups carry lattice condition 0. It is what remains
  // after the likeliest centring, so the centring factors have to be set first.
  p.lat[0] = floor ? floor01(1.0f - m) : 1.0f - m;
}

Probs pass1(const Family& f) {
  Probs p;
  for (const Item& it : f.items) {
    float v = 0.0f;
    switch (it.kind) {
      case Kind::presence: v = presence_probability(it.c, it.j); break;
      case Kind::axial: v = axial_presence_probability(it.c, it.j); break;
      case Kind::dglide:
        // Here `e` is not clamped, so 1 - e can be negative when e exceeds 1; the floor brings
        // such a value up to 0.1.
        v = floor01(shrink_toward_half(
            it.c, it.j, 1.0f - static_cast<float>(sgdet.e[static_cast<std::size_t>(it.c)][static_cast<std::size_t>(it.j)])));
        break;
    }
    at(p.v, it.c, it.j) = floor01(v);
  }
  if (f.orthorhombic_lattice) {
    // The local names follow the centring letters while the arguments are condition numbers: A is
    // 2, B is 3, C is 1 and F is 5.
    const float pa = presence_probability(7, 2), pb = presence_probability(7, 3), pc = presence_probability(7, 1),
                pf = presence_probability(7, 5);
    // One-face centring needs its own condition met and the other two not met. With pc = 0.9 and
    // pa = pb = 0.2, lc is 0.9 x 0.8 x 0.8 = 0.576, while la is 0.2 x 0.8 x 0.1 = 0.016 and is
    // floored to 0.1.
    const float la = pa * (1.0f - pb) * (1.0f - pc), lb = pb * (1.0f - pa) * (1.0f - pc),
                lc = pc * (1.0f - pa) * (1.0f - pb);
    // F centring implies the A, B and C conditions together, so one weak condition among them, at
    // 0.35 or less, limits F to the smallest of the three. Otherwise its own probability is used
    // with a small addition from the unfloored products.
    const float lf = (pa <= 0.35f || pb <= 0.35f || pc <= 0.35f) ? std::min({pa, pb, pc}) : pf + la * lb * lc;
    p.lat[2] = floor01(la);
    p.lat[3] = floor01(lb);
    p.lat[1] = floor01(lc);
    p.lat[4] = floor01(presence_probability(7, 4));
    p.lat[5] = floor01(lf);
  } else {
    for (int j : f.lattices) p.lat[static_cast<std::size_t>(j)] = presence_probability(7, j);
  }
  // Both absence steps come last, because they read the lattice factors and presences set above.
  form_primitive(f, p, true);
  form_absences(f, p, true);
  return p;
}

void pass2(const Family& f, Probs& p) {
  const bool fl = f.floors_in_pass2;
  for (int j : f.lattices) {
    float& l = p.lat[static_cast<std::size_t>(j)];
    // The factor multiplies the stored pass 1 value in place, so `p` has to come from pass1() and
    // a second call on it would apply the correction twice.
    l = static_cast<float>(l * cf(7, j));
    if (fl) l = floor01(l);
  }
  form_primitive(f, p, fl);
  auto uncorrected = [&](int c, int j) {
    return std::find(f.uncorrected.begin(), f.uncorrected.end(), std::array<int, 2>{c, j}) != f.uncorrected.end();
  };
  auto floored_first = [&](int c) {
    return std::find(f.floor_before_absence.begin(), f.floor_before_absence.end(), c) != f.floor_before_absence.end();
  };
  for (const Item& it : f.items) {
    if (uncorrected(it.c, it.j)) continue;
    float& v = at(p.v, it.c, it.j);
    v = static_cast<float>(v * cf(it.c, it.j));
    // Flooring now or later changes the absence formed from the value. A presence corrected to
    // 0.06 gives an absence of 0.94 if left as it is, but 0.9 if raised to 0.1 first.
    if (fl && floored_first(it.c)) v = floor01(v);
  }
  form_absences(f, p, fl);
  // Classes not floored early get their floor here, after their absences have used the raw values;
  // for the others this changes nothing.
  if (fl)
    for (const Item& it : f.items) at(p.v, it.c, it.j) = floor01(at(p.v, it.c, it.j));
}

// For P "1 21/c 1", serial 20, the factors are the primitive lattice, 0k0 condition 1 and h0l
// condition 2: 0.8 x 0.9 x 0.7 = 0.504. P "1 _ 1" takes the two absences instead, so with 0.1 and
// 0.3 it gets 0.8 x 0.1 x 0.3 = 0.024.
float figure(const ExtinctionGroup& g, const Probs& p) {
  float x = p.lat[static_cast<std::size_t>(g.lattice_cond)];
  for (int k = 0; k < g.nfactors; ++k) {
    const int c = g.factors[static_cast<std::size_t>(k)][0], j = g.factors[static_cast<std::size_t>(k)][1];
    x *= j == 0 ? p.q[static_cast<std::size_t>(c)] : p.v[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)];
  }
  return x;
}

// Ranks the figures (pairs of figure and group number in `fmer`), lists
// and stores them as ranking `pass` of `sgdet`.
void rank_list_store(const Family& f, std::vector<float>& fmer, int n, int pass) {
  // A corrected absence without a floor can be negative, and so can a product with it; such
  // figures rank as 0.
  for (int i = 1; i <= n; ++i)
    if (fmer[static_cast<std::size_t>(2 * i - 2)] < 0.0f) fmer[static_cast<std::size_t>(2 * i - 2)] = 0.0f;
  // Key -1 sorts by figure, largest first, and length 2 carries the group number along.
  shell_sort_records(fmer, 1, n, 2, -1);
  SgDet& s = sgdet;
  s.nlisted = 0;
  if (f.line == Family::Line::monoclinic) {
    listing_blank();
    listing_line("   Extinction Group   Fig.Mer ");
  } else {
    listing_line("  Extinction Group    Fig.Mer    ");
  }
  const int shown = f.listed > 0 ? std::min(f.listed, n) : n;
  for (int r = 1; r <= shown; ++r) {
    const float fom = fmer[static_cast<std::size_t>(2 * r - 2)];
    // The place in the family travels as a float, which holds these small integers exactly.
    const int i = static_cast<int>(fmer[static_cast<std::size_t>(2 * r - 1)]);
    if (i < 1) {
      if (f.line == Family::Line::fixed)
        listing_line(" ii,fmer(ii),fmer(ii+1) " + std::to_string(2 * r - 1) + " " + ff::f(fom, 10, 6) + " " +
                     ff::f(fmer[static_cast<std::size_t>(2 * r - 1)], 10, 6));
      continue;
    }
    const int serial = family_group_serial(f.laue, i);
    const ExtinctionGroup& g = extinction_group(serial);
    const int k = ++s.nlisted;
    // Ends the listing as well as the storing, so the rows of `sgdet` are not overrun by a family
    // with more groups than they hold.
    if (k > kListedGroups) break;
    const auto uk = static_cast<std::size_t>(k), up = static_cast<std::size_t>(pass);
    s.group_text[uk][up] = extinction_group_text(serial);
    s.group_fom[uk][up] = fom;
    // What is stored is the table serial and not the place in the family. apply_extinction_group()
    // reads it back from pass 1 to find the group's conditions.
    s.group_number[uk][up] = extinction_group_serial(f.laue, g.lattice, pattern_code(g.pattern));
    switch (f.line) {
      case Family::Line::monoclinic:
      case Family::Line::orthorhombic: listing_line("  " + s.group_text[uk][up] + ff::f(fom, 6, 3)); break;
      case Family::Line::exponent: {
        std::string e = ff::e(fom, 9, 3);
        // Writes the exponent letter as D, the Fortran double-precision form.
        std::replace(e.begin(), e.end(), 'E', 'D');
        listing_line(ff::x(10) + lattice_text(g.lattice) + ff::pad(g.pattern, 16) + e);
        break;
      }
      case Family::Line::fixed:
        listing_line(ff::x(10) + lattice_text(g.lattice) + ff::pad(g.pattern, 16) + ff::f(fom, 9, 3));
        break;
    }
  }
  listing_blank();
  listing_blank();
}

void run_family(const Family& f) {
  const int n = family_group_count(f.laue);
  // Figure and group number alternate, so the largest family, with 111 groups, takes 222 of these
  // places.
  std::vector<float> fmer(2000, 0.0f);
  Probs p = pass1(f);
  for (int pass = 1; pass <= 2; ++pass) {
    for (int i = 1; i <= n; ++i) {
      // Both words are rewritten in each pass, because ranking sorts the buffer in place and the
      // pairs no longer stand in family order.
      fmer[static_cast<std::size_t>(2 * i - 2)] = figure(extinction_group(family_group_serial(f.laue, i)), p);
      fmer[static_cast<std::size_t>(2 * i - 1)] = static_cast<float>(i);
    }
    rank_list_store(f, fmer, n, pass);
    // Without the pseudotranslation flag just ranking 1 is stored, and the entries of ranking 2 in
    // `sgdet` stay as they were.
    if (pass == 2 || sgdet.ptcorr_flag == 0) return;
    listing_line(" ******************************* ");
    listing_line(" Correction by Pseudotranslation ");
    listing_line(" ******************************* ");
    pass2(f, p);
  }
}

Family monoclinic(int laue) {
  // For Laue code 2 the unique axis b gives class 2 (0k0) and class 5 (h0l), matching the factor
  // pairs of serials 15 to 28.
  const int x = laue == 1 ? 3 : laue == 2 ? 2 : 1;  // the unique axis
  const int z = laue == 1 ? 4 : laue == 2 ? 5 : 6;  // the zone perpendicular to it
  Family f;
  f.laue = laue;
  f.items = {{x, 1, Kind::axial}, {z, 1, Kind::presence}, {z, 2, Kind::presence}, {z, 3, Kind::presence},
             {z, 4, Kind::presence}};
  // Zone condition 3 has a presence but no part in the absence: both indices even already implies
  // conditions 1, 2 and 4, so the three weaker ones cover it.
  f.absence = {{x, {1}}, {z, {1, 2, 4}}};
  // Centrings L1, L2 and I: C and B (axis a), C and A (axis b), B and A (axis c).
  f.lattices = laue == 1 ? std::vector<int>{1, 3, 4} : laue == 2 ? std::vector<int>{1, 2, 4} : std::vector<int>{3, 2, 4};
  f.floors_in_pass2 = false;
  f.line = Family::Line::monoclinic;
  return f;
}

Family orthorhombic() {
  Family f;
  f.laue = 4;
  // Axial condition 2, index a multiple of 4, serves the F groups with d glides, such as serial
  // 150. It implies condition 1, so the absences below name just that one.
  for (int c : {3, 2, 1})
    for (int j : {1, 2}) f.items.push_back({c, j, Kind::axial});
  for (int c : {4, 5, 6})
    for (int j = 1; j <= 5; ++j) f.items.push_back({c, j, Kind::presence});
  f.absence = {{3, {1}}, {2, {1}}, {1, {1}}, {4, {1, 2, 4}}, {5, {1, 2, 4}}, {6, {1, 2, 4}}};
  f.lattices = {4, 5, 1, 3, 2};
  f.orthorhombic_lattice = true;
  // The axes and zones are all floored before their absences are formed, so no corrected presence
  // counts as less than 0.1 there.
  f.floor_before_absence = {1, 2, 3, 4, 5, 6};
  f.line = Family::Line::orthorhombic;
  return f;
}

Family tetragonal() {
  Family f;
  f.laue = 5;
  // An item is needed for each nonzero class and condition pair in the family's table rows; a pair
  // left out here would be used by figure() without ever being formed.
  f.items = {{1, 1, Kind::axial},    {1, 2, Kind::axial},    {2, 1, Kind::axial},    {8, 1, Kind::axial},
             {6, 4, Kind::presence}, {6, 3, Kind::presence}, {4, 1, Kind::presence}, {4, 2, Kind::presence},
             {4, 3, Kind::presence}, {4, 4, Kind::presence}, {10, 1, Kind::presence}, {10, 2, Kind::presence}};
  f.absence = {{1, {1, 2}}, {2, {1}}, {8, {1}}, {6, {4}}, {4, {2, 4, 1}}, {10, {1}}};
  f.lattices = {4};
  // a(0k0) and a(hh0) are floored before their absence probabilities are
  // formed in the corrected pass; the others after.
  f.floor_before_absence = {2, 8};
  // The family has 31 groups, so the one with the lowest figure is neither listed nor stored.
  f.listed = 30;
  f.line = Family::Line::exponent;
  return f;
}

Family hexagonal() {
  Family f;
  f.laue = 6;
  f.items = {{1, 1, Kind::axial},    {1, 3, Kind::axial},    {1, 4, Kind::axial},    {9, 1, Kind::presence},
             {9, 2, Kind::presence}, {9, 3, Kind::presence}, {9, 4, Kind::presence}, {9, 5, Kind::presence},
             {10, 1, Kind::presence}, {10, 3, Kind::presence}};
  f.absence = {{1, {1, 3, 4}}, {9, {1}}, {10, {1}}};
  // Conditions 6 and 7 are the obverse and reverse settings of the rhombohedral lattice; the
  // primitive factor is formed from the likelier of the two.
  f.lattices = {6, 7};
  f.floor_before_absence = {1, 9, 10};
  return f;
}

Family cubic() {
  Family f;
  f.laue = 7;
  // The d glide on 0kl is the one item whose probability is shrunk for small counts without being
  // axial.
  f.items = {{1, 1, Kind::axial},     {1, 2, Kind::axial},     {4, 1, Kind::presence},  {4, 3, Kind::presence},
             {4, 4, Kind::presence},  {4, 5, Kind::dglide},    {10, 1, Kind::presence}, {10, 2, Kind::presence},
             {10, 4, Kind::presence}, {10, 5, Kind::presence}};
  f.absence = {{1, {1, 2}}, {4, {4, 1}}, {10, {1}}};
  f.lattices = {4, 5};
  f.floor_before_absence = {1, 4, 10};
  // The correction leaves p(0kl; k+l=2n) and p(0kl; k=2n,l=2n) as they are.
  f.uncorrected = {{4, 4}, {4, 3}};
  return f;
}

// Codes outside 1 to 6 get the cubic description. The rhombohedral family has no description here;
// fom_rhombohedral() ranks it directly.
Family family(int laue) {
  switch (laue) {
    case 1: case 2: case 3: return monoclinic(laue);
    case 4: return orthorhombic();
    case 5: return tetragonal();
    case 6: return hexagonal();
    default: return cubic();
  }
}

}  // namespace

// Gives the probabilities without ranking or listing. The correction follows the argument alone,
// whatever the pseudotranslation flag in `sgdet` says.
FamilyProbabilities family_probabilities(int laue, bool corrected) {
  const Family f = family(laue);
  Probs p = pass1(f);
  if (corrected) pass2(f, p);
  return p;
}

void fom_monoclinic_a() { run_family(monoclinic(1)); }
void fom_monoclinic_b() { run_family(monoclinic(2)); }
void fom_monoclinic_c() { run_family(monoclinic(3)); }
void fom_orthorhombic() { run_family(orthorhombic()); }
void fom_tetragonal() { run_family(tetragonal()); }
void fom_hexagonal() { run_family(hexagonal()); }
void fom_cubic() { run_family(cubic()); }

void fom_rhombohedral() {
  // The hhl glide is judged twice, from `e` and from the axial measure, and the two results are
  // multiplied.
  const float e = floor01(1.0f - static_cast<float>(sgdet.e[10][1]));
  const float a = axial_presence_probability(10, 1);
  std::vector<float> fmer(2000, 0.0f);
  // Group 1 has no glide and takes both complements; group 2 has the c glide and takes both
  // presences. With e = 0.8 and a = 0.7 they get 0.3 x 0.2 = 0.06 and 0.56, so the glide ranks
  // first. The floors keep group 1 at 0.01 or more.
  fmer[0] = floor01(1.0f - a) * floor01(1.0f - e);
  fmer[1] = 1.0f;
  fmer[2] = a * e;
  fmer[3] = 2.0f;
  Family f;
  f.laue = 8;
  // Ranks as pass 1 whatever the pseudotranslation flag is; no corrected ranking is made for this
  // family.
  rank_list_store(f, fmer, 2, 1);
}

void run_family_figures_of_merit(int laue_code) {
  // A code outside 1 to 8, the triclinic case included, lists nothing and leaves the ranking in
  // `sgdet` unchanged.
  switch (laue_code) {
    case 1: fom_monoclinic_a(); break;
    case 2: fom_monoclinic_b(); break;
    case 3: fom_monoclinic_c(); break;
    case 4: fom_orthorhombic(); break;
    case 5: fom_tetragonal(); break;
    case 6: fom_hexagonal(); break;
    case 7: fom_cubic(); break;
    case 8: fom_rhombohedral(); break;
    default: break;
  }
}

}  // namespace pulx
