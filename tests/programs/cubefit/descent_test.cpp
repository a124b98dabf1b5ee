#include "programs/cubefit/descent.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "programs/cubefit/options.h"
#include "programs/cubefit/volume_cost.h"
#include "tests/programs/cubefit/cubefit_test_fields.h"
#include "tests/support/capture.h"

namespace {

// The 3 x 3 x 3 grid holding the 1-based identity, scaled; T = scale^3 for
// every cube but cube 0, which gets half of it.
TestField example_grid(float scale) {
  TestField f = identity_field(3, 3, 3, 1.0f, scale * scale * scale, scale);
  f.T[0] = 0.5f * scale * scale * scale;
  return f;
}

struct DescentRun {
  std::string out;
  TestField field;
};

DescentRun descend(TestField f, int limit, int verbosity, const std::vector<unsigned char>* mask = nullptr) {
  ResetOptions();
  cubefit_settings.VERBOSITY = verbosity;
  float* p[3] = {f.p[0].data(), f.p[1].data(), f.p[2].data()};
  DescentRun run;
  run.out = capture_stdout([&] {
    cubefit(&p[0], &p[1], &p[2], f.T.data(), f.r, f.c, f.s, limit, mask == nullptr ? 1 : 0,
            mask == nullptr ? nullptr : mask->data());
  });
  run.field = f;
  ResetOptions();
  return run;
}

std::string history_line(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%12.4f\n", v);
  return text;
}

}  // namespace

// Iteration 0 costs 8; step 1 raises the cost and six halvings bring it down
// (step 1/64), then iteration 1 reports 2.095215.
TEST(CubefitDescent, ThreeByThreeExample) {
  const DescentRun run = descend(example_grid(1.0f), 2, 1);
  const std::string head = "0, 8.000000\n\\\\\\\\\\\\.1, 2.095215\n";
  ASSERT_EQ(run.out.substr(0, head.size()), head) << run.out;
  // The committed field is the start moved by 1/64 of the gradient.
  TestField start = example_grid(1.0f);
  std::vector<float> g[3];
  for (auto& comp : g) comp.assign(start.points(), 0.0f);
  float* gp[3] = {g[0].data(), g[1].data(), g[2].data()};
  VolumeMatchingGrads3D(start.p[0].data(), start.p[1].data(), start.p[2].data(), start.T.data(), 3, 3, 3,
                        &gp[0], &gp[1], &gp[2]);
  const DescentRun one = descend(example_grid(1.0f), 1, 1);
  for (int k = 0; k < 3; ++k)
    for (std::size_t i = 0; i < start.points(); ++i)
      ASSERT_EQ(one.field.p[k][i], start.p[k][i] - (1.0f / 64.0f) * g[k][i]);
  EXPECT_EQ(one.out, "0, 8.000000\n\\\\\\\\\\\\.\n" + history_line(8.0f) + history_line(2.095215f));
}

// Scaled by 0.3 the first step lowers the cost and one doubling does not:
// "/" then "\" and step 1 is committed.
TEST(CubefitDescent, ScaledExampleDoublesOnce) {
  const DescentRun run = descend(example_grid(0.3f), 1, 1);
  const std::size_t nl = run.out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(run.out.substr(0, 3), "0, ");
  EXPECT_EQ(run.out.substr(nl + 1, 4), "/\\.\n") << run.out;
  TestField start = example_grid(0.3f);
  std::vector<float> g[3];
  for (auto& comp : g) comp.assign(start.points(), 0.0f);
  float* gp[3] = {g[0].data(), g[1].data(), g[2].data()};
  VolumeMatchingGrads3D(start.p[0].data(), start.p[1].data(), start.p[2].data(), start.T.data(), 3, 3, 3,
                        &gp[0], &gp[1], &gp[2]);
  for (int k = 0; k < 3; ++k)
    for (std::size_t i = 0; i < start.points(); ++i)
      ASSERT_EQ(run.field.p[k][i], start.p[k][i] - 1.0f * g[k][i]);
}

TEST(CubefitDescent, LimitZeroOnlyPricesTheStart) {
  const TestField start = example_grid(1.0f);
  const DescentRun run = descend(start, 0, 1);
  EXPECT_EQ(run.out, std::string("\n") + history_line(8.0f));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(run.field.p[k], start.p[k]);
  EXPECT_EQ(descend(start, 0, 0).out, "");
}

TEST(CubefitDescent, VerbosityZeroPrintsOnlyIterationLines) {
  EXPECT_EQ(descend(example_grid(1.0f), 2, 0).out, "0, 8.000000\n1, 2.095215\n");
}

// Cost already 0: every iteration finds equal costs, commits the unchanged
// trial and goes on to the limit.
TEST(CubefitDescent, ZeroCostRunsToTheLimit) {
  const TestField start = identity_field(3, 4, 3, 1.0f, 1.0f);
  const DescentRun run = descend(start, 3, 1);
  const std::string zero = history_line(0.0f);
  EXPECT_EQ(run.out, "0, 0.000000\n.1, 0.000000\n.2, 0.000000\n.\n" + zero + zero + zero + zero);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(run.field.p[k], start.p[k]);
}

// With a mask only the freed points move; the log still shows the trial costs
// of moving every point.
TEST(CubefitDescent, MaskKeepsOtherPointsInPlace) {
  const TestField start = example_grid(1.0f);
  std::vector<unsigned char> mask(start.points(), 0);
  const std::size_t freed[2] = {start.at(0, 0, 0), start.at(1, 1, 1)};
  mask[freed[0]] = 1;
  mask[freed[1]] = 200;  // any non-zero byte frees its point
  const DescentRun run = descend(start, 3, 1, &mask);
  EXPECT_EQ(run.out.rfind("0, 8.000000\n\\\\\\\\\\\\.1, 2.095215\n", 0), 0u) << run.out;
  for (int k = 0; k < 3; ++k)
    for (std::size_t i = 0; i < start.points(); ++i) {
      if (i == freed[0] || i == freed[1]) continue;
      ASSERT_EQ(run.field.p[k][i], start.p[k][i]) << "point " << i;
    }
  bool moved = false;
  for (int k = 0; k < 3; ++k)
    for (std::size_t i : freed) moved = moved || run.field.p[k][i] != start.p[k][i];
  EXPECT_TRUE(moved);

  std::vector<unsigned char> none(start.points(), 0);
  const DescentRun still = descend(start, 2, 0, &none);
  EXPECT_EQ(still.out, "0, 8.000000\n1, 2.095215\n");
  for (int k = 0; k < 3; ++k) EXPECT_EQ(still.field.p[k], start.p[k]);
}

// The fitted field does not depend on which cost kernels run.
TEST(CubefitDescent, SameFieldWithEveryKernel) {
  TestField start = identity_field(37, 4, 3, 1.0f, 1.0f);
  TestRandom rnd(11);
  for (int k = 0; k < 3; ++k)
    for (float& v : start.p[k]) v = static_cast<float>(v + 0.2 * rnd.uniform());
  for (std::size_t m = 0; m < start.T.size(); m += 5) start.T[m] = 0.6f;
  set_volume_cost_kernel(VOLUME_COST_PLAIN);
  const DescentRun want = descend(start, 6, 1);
  for (VolumeCostKernel k : {VOLUME_COST_ROWS, VOLUME_COST_ROWS_AVX2, VOLUME_COST_ROWS_AVX512}) {
    set_volume_cost_kernel(k);
    const DescentRun got = descend(start, 6, 1);
    EXPECT_EQ(got.out, want.out) << k;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(got.field.p[c], want.field.p[c]) << k;
  }
  set_volume_cost_kernel(VOLUME_COST_AUTOMATIC);
}

// A step halved to 1e-9 or less ends the run early: nothing is committed in
// that iteration and the history entries never reached show 0.0000.  With a
// mask, the recorded cost of an iteration is that of the unrestricted trial;
// the restricted field costs more, so in iteration 2 every trial costs more
// than that record and the step (1.05 / 64) is halved 24 times, to below 1e-9.
TEST(CubefitDescent, EarlyStopLeavesZeroEntries) {
  const TestField start = example_grid(1.0f);
  std::vector<unsigned char> mask(start.points(), 0);
  mask[start.at(0, 0, 0)] = 1;
  mask[start.at(1, 1, 1)] = 1;
  const DescentRun run = descend(start, 6, 1, &mask);
  const std::string head = "0, 8.000000\n" + std::string(6, '\\') + ".1, 2.095215\n.2, ";
  ASSERT_EQ(run.out.rfind(head, 0), 0u) << run.out;
  const std::size_t stop = run.out.find("\n" + std::string(24, '\\') + ".\n");
  ASSERT_NE(stop, std::string::npos) << run.out;
  const std::string list = run.out.substr(stop + 1 + 24 + 1);
  const std::string zero = history_line(0.0f);
  EXPECT_EQ(list.rfind(std::string("\n") + history_line(8.0f) + history_line(2.095215f), 0), 0u) << list;
  ASSERT_EQ(list.size(), 1 + 7 * zero.size()) << list;
  EXPECT_EQ(list.substr(list.size() - 3 * zero.size()), zero + zero + zero);
  EXPECT_NE(list.substr(1 + 3 * zero.size(), zero.size()), zero);  // the last trial's cost
}

namespace {

// The descent written out step by step from its rules, as an independent
// oracle: trial = field - step * gradient in float; after a later success
// step = float(double(step) * 1.05); the first iteration doubles, then goes
// back one halving; a raised cost halves while step > 1e-9 (in double).
struct ReferenceRun {
  std::string out;
  std::vector<float> p[3];
  int growths = 0;     // later successes (step times 1.05)
  bool doubled = false;  // the first iteration doubled the step
  bool stopped = false;  // the step fell to 1e-9 before the limit
};

// With a mask, only the points whose byte is non-zero take their trial
// positions.
ReferenceRun reference_descent(const TestField& f, int limit, const std::vector<unsigned char>* mask = nullptr) {
  ReferenceRun run;
  for (int k = 0; k < 3; ++k) run.p[k] = f.p[k];
  const std::size_t n = f.points();
  std::vector<float> trial[3], grad[3];
  for (int k = 0; k < 3; ++k) {
    trial[k].assign(n, 0.0f);
    grad[k].assign(n, 0.0f);
  }
  auto cost_at = [&](float step) {
    for (int k = 0; k < 3; ++k)
      for (std::size_t i = 0; i < n; ++i) {
        const float moved = step * grad[k][i];
        trial[k][i] = run.p[k][i] - moved;
      }
    return VolumeMatchingCost3D(trial[0].data(), trial[1].data(), trial[2].data(), f.T.data(), f.r, f.c, f.s);
  };
  std::vector<float> history(static_cast<std::size_t>(limit) + 1, 0.0f);
  history[0] = VolumeMatchingCost3D(run.p[0].data(), run.p[1].data(), run.p[2].data(), f.T.data(), f.r, f.c, f.s);
  float step = 1.0f;
  char line[64];
  int it = 0;
  while (it < limit) {
    float prev = history[it];
    float* g[3] = {grad[0].data(), grad[1].data(), grad[2].data()};
    VolumeMatchingGrads3D(run.p[0].data(), run.p[1].data(), run.p[2].data(), f.T.data(), f.r, f.c, f.s, &g[0],
                          &g[1], &g[2]);
    float cost = cost_at(step);
    std::snprintf(line, sizeof line, "%d, %f\n", it, prev);
    run.out += line;
    if (prev > cost && it > 0) {
      history[it + 1] = cost;
      const double grown = static_cast<double>(step) * 1.05;
      step = static_cast<float>(grown);
      ++run.growths;
    } else if (prev > cost) {
      run.doubled = true;
      while (prev > cost) {
        run.out += '/';
        prev = cost;
        step *= 2.0f;
        cost = cost_at(step);
      }
      run.out += '\\';
      step *= 0.5f;
      cost_at(step);
      history[1] = prev;
    } else {
      while (cost > prev && static_cast<double>(step) > 1e-9) {
        run.out += '\\';
        step *= 0.5f;
        cost = cost_at(step);
      }
      history[it + 1] = cost;
    }
    const bool go_on = static_cast<double>(step) > 1e-9;
    if (go_on) {
      for (int k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < n; ++i)
          if (mask == nullptr || (*mask)[i] != 0) run.p[k][i] = trial[k][i];
        grad[k].assign(n, 0.0f);
      }
      ++it;
    }
    run.stopped = !go_on;
    run.out += '.';
    if (!go_on) break;
  }
  run.out += '\n';
  for (float h : history) run.out += history_line(h);
  return run;
}

}  // namespace

// Many later successes: the step is no longer a power of two, so the float
// trial and the double-formed, float-stored growth of the step show in the
// bits of the fitted field and in the log.
TEST(CubefitDescent, StepAndTrialPrecision) {
  TestField start = identity_field(6, 5, 4, 1.0f, 1.0f);
  TestRandom rnd(29);
  for (int k = 0; k < 3; ++k)
    for (float& v : start.p[k]) v = static_cast<float>(v + 0.15 * rnd.uniform());
  for (float& t : start.T) t = static_cast<float>(1.0 + 0.3 * rnd.uniform());
  const int limit = 40;
  const ReferenceRun want = reference_descent(start, limit);
  ASSERT_GE(want.growths, 10) << want.out;
  const DescentRun got = descend(start, limit, 1);
  EXPECT_EQ(got.out, want.out);
  for (int k = 0; k < 3; ++k)
    for (std::size_t i = 0; i < start.points(); ++i)
      ASSERT_TRUE(same_bits(got.field.p[k][i], want.p[k][i])) << "component " << k << " point " << i;
}

// The descent's own passes (trial formed inside the gradient and cost
// passes, the field and trial arrays exchanged, the gradient written
// afresh, the commit merged through the mask a run of points at a time)
// give the log and the field of the plain loops, for every kernel.  Rows
// longer than a vector block with a tail, one longer than the gradient's
// chunk; the first iteration doubling ("/" then "\"), halvings, the stop at
// a step of 1e-9; masks freeing few points or most (the merge goes either
// way) with runs of 64 alike and mixed, and a last run alike but for the
// field's last point; odd and even numbers of commits (the
// result ends in the caller's arrays either way).
TEST(CubefitDescent, SameLogAndFieldAsThePlainLoops) {
  struct Case {
    int r, c, s;
    int limit;
    double noise;
    float scale;  // of the positions, and its cube of the volumes
    int mask;     // 0 none, 1 few points free, 2 most points free
  } cases[] = {{37, 4, 3, 7, 0.15, 1.0f, 0}, {19, 3, 4, 8, 0.1, 0.3f, 0}, {37, 4, 3, 9, 0.15, 0.3f, 1},
               {19, 3, 4, 6, 0.1, 1.0f, 2}, {1030, 2, 3, 5, 0.1, 0.3f, 0}, {1030, 2, 3, 4, 0.1, 1.0f, 2}};
  bool doubled = false, halved = false, stopped = false;
  for (const Case& cs : cases) {
    TestField start = identity_field(cs.r, cs.c, cs.s, 1.0f, 1.0f, cs.scale);
    TestRandom rnd(cs.r * 31 + cs.limit);
    for (int k = 0; k < 3; ++k)
      for (float& v : start.p[k]) v = static_cast<float>(v + cs.scale * cs.noise * rnd.uniform());
    const double volume = static_cast<double>(cs.scale) * cs.scale * cs.scale;
    for (std::size_t m = 0; m < start.T.size(); ++m)
      start.T[m] = m % 7 == 3 ? 0.0f : static_cast<float>(volume * (1.0 + 0.3 * rnd.uniform()));
    std::vector<unsigned char> mask(start.points(), 0);
    for (std::size_t i = 0; i < mask.size(); ++i) {
      const bool run_alike = (i / 64) % 3 == 0;  // whole runs of 64 like their first byte
      const std::uint32_t pick = rnd.next() % 10;
      const bool free = cs.mask == 1 ? pick == 0 : pick != 0;
      mask[i] = run_alike ? (i % 64 == 0 ? (free ? 3 : 0) : mask[i - i % 64]) : (free ? 1 : 0);
    }
    // The last run alike but for its last point, which ends the field.
    for (std::size_t i = mask.size() - mask.size() % 64; i < mask.size(); ++i)
      mask[i] = (cs.mask == 2) == (i + 1 < mask.size()) ? 1 : 0;
    const std::vector<unsigned char>* m = cs.mask == 0 ? nullptr : &mask;
    const std::string what = std::to_string(cs.r) + "x" + std::to_string(cs.c) + "x" + std::to_string(cs.s) +
                             " mask " + std::to_string(cs.mask);
    for (VolumeCostKernel k :
         {VOLUME_COST_PLAIN, VOLUME_COST_ROWS, VOLUME_COST_ROWS_AVX2, VOLUME_COST_ROWS_AVX512, VOLUME_COST_AUTOMATIC}) {
      set_volume_cost_kernel(k);
      const ReferenceRun want = reference_descent(start, cs.limit, m);
      doubled = doubled || want.doubled;
      halved = halved || want.out.find("\\.") != std::string::npos ||
               want.out.find(".\\") != std::string::npos;
      stopped = stopped || want.stopped;
      const DescentRun got = descend(start, cs.limit, 1, m);
      EXPECT_EQ(got.out, want.out) << what << " kernel " << k;
      for (int comp = 0; comp < 3; ++comp)
        for (std::size_t i = 0; i < start.points(); ++i)
          ASSERT_TRUE(same_bits(got.field.p[comp][i], want.p[comp][i]))
              << what << " kernel " << k << " component " << comp << " point " << i;
    }
    set_volume_cost_kernel(VOLUME_COST_AUTOMATIC);
  }
  EXPECT_TRUE(doubled);
  EXPECT_TRUE(halved);
  EXPECT_TRUE(stopped);
}

TEST(CubefitDescentDeathTest, NegativeLimitIsRejected) {
  TestField f = example_grid(1.0f);
  float* p[3] = {f.p[0].data(), f.p[1].data(), f.p[2].data()};
  EXPECT_EXIT(cubefit(&p[0], &p[1], &p[2], f.T.data(), 3, 3, 3, -1, 1, nullptr),
              testing::ExitedWithCode(1), "must not be negative");
}
