// The steps of the thermal-ellipsoid drawing and of the ball and
// ellipsoid labels on hand-made walked lists.
#include <gtest/gtest.h>

namespace pulx {
namespace {}  // namespace
}  // namespace pulx
