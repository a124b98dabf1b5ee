#include "imaging/features/vector_angle.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/imaging/features/feature_volumes.h"

namespace {

TEST(VectorAngle, EdgeValues) {
  struct Case {
    fpoint a, b;
    double degrees;
  } cases[] = {
      {{1, 0, 0}, {0, 1, 0}, 90 * M_PI / 3.1416},    // about 89.9998
      {{1, 0, 0}, {-1, 0, 0}, 180 * M_PI / 3.1416},  // about 179.9995
      {{1, 0, 0}, {2, 0, 0}, 0},
      {{2, 0, 0}, {1, 0, 0}, 0},
      {{0.04f, 0, 0}, {0, 1, 0}, 0},     // a vector shorter than 0.05
      {{0, 0, 0}, {0, 0, 0}, 0},
      {{1, 0, 0}, {1, 0.01f, 0}, 0},     // the difference is shorter than 0.05
      {{0, 0, 3}, {0, 0, -0.5f}, 180 * M_PI / 3.1416},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(degree_between_two_3D_vectors(c.a, c.b), c.degrees, 1e-4)
        << "(" << c.a.x << ", " << c.a.y << ", " << c.a.z << ") (" << c.b.x << ", " << c.b.y << ", " << c.b.z << ")";
}

// Against the angle from the dot product, scaled the same way: both cases
// of the foot of the perpendicular (between the tips and beyond the
// shorter one) and either order of the arguments.
TEST(VectorAngle, AgreesWithTheDotProduct) {
  for (int i = 0; i < 200; ++i) {
    const fpoint a{scrambled(i, 0, 1, -3, 3), scrambled(i, 1, 1, -3, 3), scrambled(i, 2, 1, -3, 3)};
    const fpoint b{scrambled(i, 0, 2, -1, 1), scrambled(i, 1, 2, -1, 1), scrambled(i, 2, 2, -1, 1)};
    const double la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z), lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    if (la < 0.1 || lb < 0.1 || std::sqrt(dx * dx + dy * dy + dz * dz) < 0.1) continue;
    const double cosine = (a.x * b.x + a.y * b.y + a.z * b.z) / la / lb;
    const double expected = std::acos(cosine) * 180 / 3.1416;
    EXPECT_NEAR(degree_between_two_3D_vectors(a, b), expected, 0.05) << i;
    EXPECT_EQ(degree_between_two_3D_vectors(a, b), degree_between_two_3D_vectors(b, a)) << i;
  }
}

}  // namespace
