/*
 * Builds normalised histograms by counting voxels into 64-bit integer bins and dividing by the
 * number counted. The float paths share bin_of and float_histogram, which takes a predicate that
 * decides per voxel whether it is counted; the byte path uses each byte as its bin. histogram_kiv
 * first sizes its bins from the rounded maximum, then counts in a second, masked pass.
 * histogram_gi computes a gradient-magnitude volume and counts intensity and gradient bins
 * jointly. Each masked entry checks the mask's coverage before any voxel is read.
 */
#include "imaging/features/histogram.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/features/filters.h"
#include "imaging/features/internal/entry_checks.h"
#include "imaging/features/internal/feature_limits.h"
#include "imaging/volumes/internal/allocation.h"
#include "imaging/volumes/internal/size_checks.h"
#include "support/fatal.h"

namespace {

// Bin of a float value among `bins` bins, out-of-range values (and NaN) in
// the first or last bin.
inline int bin_of(float v, int bins) {
  const float r = std::floor(v + 0.5f);
  // The negated test also sends NaN here, since every comparison with NaN is false; -0.4 rounds to
  // r = 0 and stays in bin 0.
  if (!(r >= 0.0f)) return 0;
  // With 128 bins, 126.5 rounds to 127 and 300 rounds to 300; both land in bin 127.
  if (r >= static_cast<float>(bins - 1)) return bins - 1;
  return static_cast<int>(r);
}

// Counts are kept as integers and turned into floats only at the end, so
// that no bin stops growing at 2^24; below that the result is the one of
// single-precision counting.
void normalise(const std::vector<std::int64_t>& counts, std::int64_t total, float* hist) {
  const float t = static_cast<float>(total);
  // Every entry of hist is overwritten, so the caller's array need not be cleared beforehand.
  for (size_t i = 0; i < counts.size(); ++i) hist[i] = static_cast<float>(counts[i]) / t;
}

template <typename Select>
void float_histogram(const dbox* v, int bins, Select&& counted, float* hist) {
  // Only voxels for which counted(z, y, x) is true reach bin_of and the divisor.
  std::vector<std::int64_t> counts(bins, 0);
  std::int64_t total = 0;
  for (int z = 0; z < v->z; ++z)
    for (int y = 0; y < v->y; ++y)
      for (int x = 0; x < v->x; ++x)
        if (counted(z, y, x)) {
          ++counts[bin_of(v->data[z][y][x], bins)];
          ++total;
        }
  normalise(counts, total, hist);
}

void byte_histogram(const bbox* b, float* hist) {
  std::vector<std::int64_t> counts(256, 0);
  std::int64_t total = 0;
  for (int z = 0; z < b->z; ++z)
    for (int y = 0; y < b->y; ++y)
      for (int x = 0; x < b->x; ++x) {
        // The byte value itself indexes the 256 counts, so no rounding or clamping is needed.
        ++counts[b->data[z][y][x]];
        ++total;
      }
  normalise(counts, total, hist);
}

float* new_bins(int bins, const char* name) { return static_cast<float*>(checked_calloc(bins, sizeof(float), name)); }

}  // namespace

float* calculate_histogram(const dbox* v) {
  float* hist = new_bins(256, "calculate_histogram");
  calculate_histogram_void(v, hist);
  return hist;
}

void calculate_histogram_void(const dbox* v, float* hist) {
  float_histogram(v, 256, [](int, int, int) { return true; }, hist);
}

float* calculate_histogram_mask(const dbox* v, const bbox* mask) {
  // The coverage check comes first, so the counting loop can read the mask at every voxel of the
  // volume.
  require_covering("calculate_histogram_mask", "mask", mask, "volume", v, CoverWording::Features);
  float* hist = new_bins(256, "calculate_histogram_mask");
  float_histogram(v, 256, [&](int z, int y, int x) { return mask->data[z][y][x] != 0; }, hist);
  return hist;
}

float* calculate_histogram_mask128(const dbox* v, const bbox* mask) {
  require_covering("calculate_histogram_mask128", "mask", mask, "volume", v, CoverWording::Features);
  float* hist = new_bins(128, "calculate_histogram_mask128");
  float_histogram(v, 128, [&](int z, int y, int x) { return mask->data[z][y][x] != 0; }, hist);
  return hist;
}

float* calculate_histogram_bbox(const bbox* b) {
  float* hist = new_bins(256, "calculate_histogram_bbox");
  byte_histogram(b, hist);
  return hist;
}

void calculate_histogram_bbox_void(const bbox* b, float* hist) { byte_histogram(b, hist); }

vector* histogram_kiv(const dbox* img, const dbox* mask) {
  require_covering("histogram_kiv", "mask", mask, "volume", img, CoverWording::Features);
  // The maximum over every voxel, the mask not consulted.
  int M = 0;
  for (int z = 0; z < img->z; ++z)
    for (int y = 0; y < img->y; ++y)
      for (int x = 0; x < img->x; ++x) {
        const float v = img->data[z][y][x];
        // Rounding happens only when v exceeds the current maximum, and NaN never passes this
        // test; with M = 3, the values 3.2 and 3.4 both round to 3, so M stays 3.
        if (v > static_cast<float>(M)) {
          const float r = std::floor(v + 0.5f);
          // The negated test also catches an infinite value, whose rounding is infinite.
          if (!(r <= static_cast<float>(kHistogramKivMaxBin))) {
            fatal_exit(1, stdout, "histogram_kiv(): maximum %g is above %d\n", static_cast<double>(v),
                       kHistogramKivMaxBin);
          }
          M = static_cast<int>(r);
        }
      }
  // Every value rounds to at most M, so only values below 0 are clamped; a maximum of 300.2 gives
  // M = 300 and 301 bins, while a maximum of 40 still gives 256.
  const int bins = M + 1 > 256 ? M + 1 : 256;
  vector* h = new_vector(bins);
  std::vector<std::int64_t> counts(bins, 0);
  std::int64_t total = 0;
  for (int z = 0; z < img->z; ++z)
    for (int y = 0; y < img->y; ++y)
      for (int x = 0; x < img->x; ++x)
        if (mask->data[z][y][x] > 0.0f) {
          ++counts[bin_of(img->data[z][y][x], bins)];
          ++total;
        }
  const float t = static_cast<float>(total);
  // The count becomes a double and the float total is promoted, so the quotient is formed in
  // double precision.
  for (int i = 0; i < bins; ++i) h->data[i] = static_cast<double>(counts[i]) / t;
  return h;
}

image* histogram_gi(const dbox* img, const dbox* mask) {
  require_covering("histogram_gi", "mask", mask, "volume", img, CoverWording::Features);
  // g has the volume's dimensions and is indexed with the same z, y, x; it is released before the
  // image is allocated.
  dbox* g = calculate_3d_gradient_dd(img);
  std::vector<std::int64_t> counts(256 * 256, 0);
  std::int64_t total = 0;
  for (int z = 0; z < img->z; ++z)
    for (int y = 0; y < img->y; ++y)
      for (int x = 0; x < img->x; ++x)
        if (mask->data[z][y][x] > 0.0f) {
          // Intensity 10.4 and gradient 3.6 go to count 10 * 256 + 4, which later becomes row 10,
          // column 4.
          ++counts[bin_of(img->data[z][y][x], 256) * 256 + bin_of(g->data[z][y][x], 256)];
          ++total;
        }
  free_dbox(g);
  image* h = new_image(256, 256);
  const float t = static_cast<float>(total);
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) h->data[r][c] = static_cast<float>(counts[r * 256 + c]) / t;
  return h;
}
