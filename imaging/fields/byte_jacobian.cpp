/*
 * Turns a displacement field into a byte map of local volume change, one row at a time from the
 * shared determinant kernel, and prints the largest raw determinant.
 */
#include "imaging/fields/byte_jacobian.h"

#ifdef IMAGING_SHRINKPLAN_BUILD

#include <cstdio>

#include "imaging/fields/internal/jacobian_kernels.h"
#include "imaging/volumes/internal/size_checks.h"
#include "support/checked.h"

void calculate_Jakobian(const deformationfield* u, bbox* out) {
  require_jacobian_differences("calculate_Jakobian", u);
  require_covering("calculate_Jakobian", "the output volume", out, "the field", u);
  float max = 0.0f;
  forward_determinant_rows(u, [&](int j, int k, const float* J) {
    unsigned char* dst = out->data[k][j];
    for (int i = 0; i < u->x; ++i) {
      float v = J[i];
      if (v > max) max = v;
      if (v > 2.5f) v = 2.5f;
      if (v < 0.0f) v = 0.0f;
      int byte;
      // A determinant of 2.5 stores floor(250.5) = 250. A NaN gets past both clamps because
      // comparisons with it are false, so the failed conversion stores 0.
      if (!checked_floor_int(static_cast<double>(100.0f * v) + 0.5, &byte)) byte = 0;
      dst[i] = static_cast<unsigned char>(byte);
    }
  });
  std::printf("max jacobian is %f\n", max);
}

#endif  // IMAGING_SHRINKPLAN_BUILD
