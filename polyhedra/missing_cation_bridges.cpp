#include "polyhedra/missing_cation_bridges.h"

#include <string>

#include "core/message_box.h"
#include "core/text_utils.h"
#include "model/structure_model.h"
#include "polyhedra/bridge_trials.h"
#include "polyhedra/polyhedra_blocks.h"
#include "store/atom_model.h"

namespace pulx {

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

int not_available(BridgeRoutine r) {
  const std::string text = " The bridge routine " + bridge_routine_name(r) + " is not available in this build";
  msgarea.msg_text = fixed_text(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
  return kBridgesUnavailable;
}

}  // namespace

int build_bridges_of_requests() {
  int n = natom();
  int status = 0;
  for (int i = 1; i <= polydir.nbridge; ++i) {
    const BridgeChoice c = choose_bridge_routine(i, n);
    const BridgeRequest& q = polydir.bridge[uz(i)];
    const int ka = cation_kind(q.first), kb = cation_kind(q.second);
    switch (c.routine) {
      case BridgeRoutine::kNothing:
        continue;
      case BridgeRoutine::kFreeCations:
        bridge_free_cations(i, n, ka, kb, status);
        break;
      case BridgeRoutine::kOnePolyhedron:
        bridge_one_polyhedron(i, n, c.x, ka, kb, status);
        break;
      case BridgeRoutine::kPolyhedronAndVertex:
        bridge_polyhedron_and_vertex(i, n, c.x, ka, kb, status);
        break;
      case BridgeRoutine::kThirdCation:
        bridge_third_cation(i, n, ka, kb, c.third_b, c.third_a, c.third_b != 0, c.third_a != 0, status);
        break;
      case BridgeRoutine::kOneSingleVertex:
        bridge_one_single_vertex(i, n, c.x, status);
        break;
      case BridgeRoutine::kTwoSingleVertices:
        bridge_two_single_vertices(i, n, status);
        break;
      case BridgeRoutine::kRepeatedPair:
        bridge_repeated_pair(i, n, ka, kb, c.repeat_of, status);
        break;
      case BridgeRoutine::kTwoPolyhedra:
        bridge_two_polyhedra(i, n, ka, kb, status);
        break;
      default:
        return not_available(c.routine);  // every routine is built: no case reaches here
    }
    if (status == kBridgeRefused) {
      natom() = n;
      msgarea.msg_text = fixed_text(" A missing cation cannot be built: see the listing", 256);
      print_and_show_message("ERROR", " A missing cation cannot be built: see the listing", msgarea.msg_error);
      return kBridgesUnavailable;
    }
    if (status < 0) return -1;
    natom() = n;
  }
  return status < 0 ? -1 : 0;
}

namespace {

std::function<int()>& builder() {
  static std::function<int()> b;
  return b;
}

}  // namespace

std::string bridge_routine_name(BridgeRoutine r) {
  switch (r) {
    case BridgeRoutine::kNothing: return "none";
    case BridgeRoutine::kFreeCations: return "bridge_free_cations";
    case BridgeRoutine::kRepeatedPair: return "bridge_repeated_pair";
    case BridgeRoutine::kThirdCation: return "bridge_third_cation";
    case BridgeRoutine::kOneSingleVertex: return "bridge_one_single_vertex";
    case BridgeRoutine::kTwoSingleVertices: return "bridge_two_single_vertices";
    case BridgeRoutine::kOnePolyhedron: return "bridge_one_polyhedron";
    case BridgeRoutine::kTwoPolyhedra: return "bridge_two_polyhedra";
    case BridgeRoutine::kPolyhedronAndVertex: return "bridge_polyhedron_and_vertex";
  }
  return "none";
}

BridgeChoice choose_bridge_routine(int i, int n) {
  BridgeChoice c;
  const BridgeRequest& q = polydir.bridge[uz(i)];
  const int a = q.first, b = q.second;
  const int ka = cation_kind(a), kb = cation_kind(b);
  const int na = a >= 1 && a <= kPolyAtoms ? vcount(a) : 0, nb = b >= 1 && b <= kPolyAtoms ? vcount(b) : 0;

  // The third cation (request 1, more than two atoms).
  if (i == 1 && n > 2 && !cationlinks.nlink.empty()) {
    for (int j = 1; j <= n; ++j) {
      if (j == a || j == b) continue;
      bool ended = false;
      for (int idx = 1; idx <= polydir.npairs && !ended; ++idx) {
        const int r = LINKORD(idx);
        if (r < 1 || r > cationlinks.rows || LINKAT(1, r) != j) continue;
        for (int e = 2; e <= NLINK(r) && e <= kLinkEntries; ++e) {
          const int p = LINKAT(e, r);
          const bool identity = LINKCE(e, r) == 1 || LINKOP(e, r) == 1;
          if (p == a && ka != 0 && identity) {
            c.third_a = j;
            ended = true;
            break;
          }
          if (p == b && kb != 0 && identity) {
            c.third_b = j;
            ended = true;
            break;
          }
        }
      }
    }
  }
  // A repeat of an earlier request on the same ordered pair.
  for (int k = 1; k < i; ++k) {
    const BridgeRequest& e = polydir.bridge[uz(k)];
    if (e.first == a && e.second == b) {
      c.repeat_of = k;
      break;
    }
  }
  auto pick = [&c](BridgeRoutine r, int x) {
    c.routine = r;
    c.x = x;
    return c;
  };
  if (c.repeat_of > 0) {
    if (kb != 0 && na == 0 && nb >= 2) return pick(BridgeRoutine::kOnePolyhedron, 2);
    if (kb != 0 && na == 1 && nb >= 2) return pick(BridgeRoutine::kPolyhedronAndVertex, 2);
    if (ka != 0 && na >= 2 && nb == 0) return pick(BridgeRoutine::kOnePolyhedron, 1);
    if (ka != 0 && na >= 2 && nb == 1) return pick(BridgeRoutine::kPolyhedronAndVertex, 1);
    if ((ka != 0 || kb != 0) && na >= 2 && nb >= 2) return pick(BridgeRoutine::kTwoPolyhedra, 0);
    return pick(BridgeRoutine::kRepeatedPair, 0);
  }
  if (c.third_a != 0 || c.third_b != 0) return pick(BridgeRoutine::kThirdCation, 0);
  if (na == 0 && nb == 0) return pick(BridgeRoutine::kFreeCations, 0);
  if (na == 0 && nb == 1) return pick(BridgeRoutine::kOneSingleVertex, 2);
  if (na == 1 && nb == 0) return pick(BridgeRoutine::kOneSingleVertex, 1);
  if (na == 1 && nb == 1) return pick(BridgeRoutine::kTwoSingleVertices, 0);
  if (na == 0 && nb >= 2 && kb != 0) return pick(BridgeRoutine::kOnePolyhedron, 2);
  if (na >= 2 && nb == 0 && ka != 0) return pick(BridgeRoutine::kOnePolyhedron, 1);
  if (na == 1 && nb >= 2) return pick(BridgeRoutine::kPolyhedronAndVertex, 2);
  if (na >= 2 && nb == 1) return pick(BridgeRoutine::kPolyhedronAndVertex, 1);
  if (na >= 2 && nb >= 2) return pick(BridgeRoutine::kTwoPolyhedra, 0);
  return pick(BridgeRoutine::kNothing, 0);
}

int build_missing_cation_bridges() { return builder() ? builder()() : build_bridges_of_requests(); }

void set_missing_cation_bridge_builder(std::function<int()> b) { builder() = std::move(b); }

}  // namespace pulx
