#ifndef TESTS_IMAGING_MATCHING_MODEL_POINT_REFUSALS_H
#define TESTS_IMAGING_MATCHING_MODEL_POINT_REFUSALS_H

// The three field updates given a model point outside u's grid, one table
// for both builds.  Each refusal is a death test whose whole output (stdout
// sent to stderr) must be the routine's message: nothing may be printed
// before it.  Beside it stands an accepted call on the same list with the
// point moved just inside (or, for the single-point update, with another
// index): it keeps its console lines and the bits of the plain loops.

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "imaging/matching/field_update.h"
#include "tests/imaging/fields/smoothing_reference.h"
#include "tests/imaging/matching/field_update_reference.h"
#include "tests/support/capture.h"

namespace model_point_refusals {

// s as a POSIX extended regular expression matching exactly s.
inline std::string whole(const std::string& s) {
  std::string re = "^";
  for (char c : s) {
    if (std::string("()[]{}.*+?|^$\\").find(c) != std::string::npos) re += '\\';
    re += c;
  }
  return re + "$";
}

enum class Routine { kDisplacements, kCombined, kOnePoint };

inline const char* name_of(Routine r) {
  switch (r) {
    case Routine::kDisplacements:
      return "update_deformationfield_modelptsdfm";
    case Routine::kCombined:
      return "update_deformationfield_allpoint_combined";
    case Routine::kOnePoint:
      return "update_deformationfield";
  }
  return "";
}

// The sample targets of field_update_reference (four model points on a
// 9 x 8 x 6 grid) with point k replaced; the combined update takes the
// positions m + d as targets, and its affine weights are 0, so that it
// gives the bits of the update from displacements.
struct Inputs {
  points* P;
  fpoints* d;
  fpoints* target;
  fpoints* P3;
  fpoints* P4;
  deformationfield* u;
  deformationfield* work;

  Inputs(int k, point p) {
    field_update_reference::sample_targets(&P, &d);
    P->items[k] = p;
    target = new_fpoints(P->n);
    for (int i = 0; i < P->n; ++i) {
      const point m = P->items[i];
      target->items[i] = {m.x + d->items[i].x, m.y + d->items[i].y, m.z + d->items[i].z};
    }
    const fpoint s[4] = {{1, 1, 1}, {6, 2, 1}, {2, 6, 3}, {3, 2, 5}};
    P3 = new_fpoints(4);
    P4 = new_fpoints(4);
    for (int i = 0; i < 4; ++i) {
      P3->items[i] = s[i];
      P4->items[i] = fpoint{s[i].x + 0.5f, s[i].y - 0.25f, s[i].z + 1.0f};
    }
    u = smoothing_reference::random_field(9, 8, 6, 0.4f, 7);
    work = new_deformationfield(9, 8, 6);
  }
  ~Inputs() {
    free_points(P);
    free_fpoints(d);
    free_fpoints(target);
    free_fpoints(P3);
    free_fpoints(P4);
    free_deformationfield(u);
    free_deformationfield(work);
  }
  Inputs(const Inputs&) = delete;
  Inputs& operator=(const Inputs&) = delete;

  void run(Routine r, int i) {
    switch (r) {
      case Routine::kDisplacements:
        update_deformationfield_modelptsdfm(u, P, d, 0.7f, work);
        break;
      case Routine::kCombined:
        update_deformationfield_allpoint_combined(u, P, target, P3, P4, 1.6f, 0.7f, 0.0f, 0.0f, work);
        break;
      case Routine::kOnePoint:
        update_deformationfield(u, P, i, point{3, 5, 2}, 0.7f);
        break;
    }
  }
};

// The field that the plain loops give for the accepted call.
inline deformationfield* expected_field(Routine r, int i, int k, point p, int smooth_size) {
  Inputs in(k, p);
  if (r == Routine::kOnePoint) {
    const point m = in.P->items[i];
    const Fvector3d um = in.u->data[m.z][m.y][m.x];
    const fpoint rr{3 - (m.x + um.x), 5 - (m.y + um.y), 2 - (m.z + um.z)};
    field_update_reference::local_update(in.u, in.u, m, rr, 0.7f, true);
  } else {
    field_update_reference::modelptsdfm(in.u, in.P, in.d, 0.7f, in.work, smooth_size);
  }
  return smoothing_reference::copy_of(in.u);
}

// head: how the accepted call's output begins ("" for the single-point
// update, whose output is empty).
inline void check_table(int smooth_size, const std::string& displacements_head) {
  const std::string combined_head = "W = 3, sigma = 1.600000\ncalculating affine transformation\n";
  struct Row {
    Routine routine;
    int k;          // the point of the sample list replaced
    point outside;  // refused
    int i;          // the single-point update's index for the refusal
    point inside;   // the accepted neighbour's point k
    int inside_i;   // and its index
  } rows[] = {
      {Routine::kDisplacements, 1, {9, 4, 3}, 0, {8, 4, 3}, 0},
      {Routine::kDisplacements, 3, {6, 3, -1}, 0, {6, 3, 0}, 0},  // the last point is checked too
      {Routine::kCombined, 0, {4, 8, 3}, 0, {4, 7, 3}, 0},
      {Routine::kCombined, 2, {INT_MIN, 0, INT_MAX}, 0, {0, 0, 5}, 0},
      {Routine::kOnePoint, 1, {5, 4, 6}, 1, {5, 4, 5}, 1},
      {Routine::kOnePoint, 2, {-1, 0, 0}, 2, {-1, 0, 0}, 0},  // P[2] is not read when i = 0
  };
  for (const Row& row : rows) {
    const char* name = name_of(row.routine);
    const point o = row.outside;
    SCOPED_TRACE(std::string(name) + " point " + std::to_string(row.k));
    const std::string message = std::string(name) + ": model point " + std::to_string(row.k) + " (" +
                                std::to_string(o.x) + ", " + std::to_string(o.y) + ", " + std::to_string(o.z) +
                                ") outside the field of 9 x 8 x 6\n";
    {
      Inputs in(row.k, row.outside);
      EXPECT_EXIT(
          {
            REDIRECT_STDOUT_TO_STDERR();
            in.run(row.routine, row.i);
          },
          testing::ExitedWithCode(1), whole(message));
    }
    Inputs in(row.k, row.inside);
    const std::string out = capture_stdout([&] { in.run(row.routine, row.inside_i); });
    switch (row.routine) {
      case Routine::kDisplacements:
        EXPECT_EQ(out.rfind(displacements_head, 0), 0u) << out;
        EXPECT_NE(out.find("max_up = "), std::string::npos) << out;
        break;
      case Routine::kCombined:
        EXPECT_EQ(out.rfind(combined_head, 0), 0u) << out;
        EXPECT_NE(out.find("calcualting affine transformation end\n"), std::string::npos) << out;
        break;
      case Routine::kOnePoint:
        EXPECT_EQ(out, "");
        break;
    }
    deformationfield* expected = expected_field(row.routine, row.inside_i, row.k, row.inside, smooth_size);
    EXPECT_TRUE(smoothing_reference::same_bits(in.u, expected));
    free_deformationfield(expected);
  }
}

}  // namespace model_point_refusals

#endif
