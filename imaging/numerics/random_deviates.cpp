#include "imaging/numerics/random_deviates.h"

#include <cmath>
#include <vector>

namespace {

// Minimal standard generator: seed <- 16807 seed mod (2^31 - 1).  Schrage's
// factorisation m = a q + r (q = 127773, r = 2836, r < q) keeps every
// intermediate within +-(2^31 - 1) for a seed in 1..2^31 - 2.
constexpr long kMultiplier = 16807;
constexpr long kModulus = 2147483647;
constexpr long kQuotient = 127773;
constexpr long kRemainder = 2836;

constexpr int kTableSize = 32;
constexpr long kTableDivisor = 1 + (kModulus - 1) / kTableSize;  // 2^26
constexpr double kScale = 4.656612875245797e-10;                  // 1 / modulus
constexpr double kLargest = 0.99999988;                           // below 1 in float

// Shuffle state: iy is 0 until the table has been filled.
long iy = 0;
long iv[kTableSize];

// Normal deviate kept for the next call of gasdev.
int iset = 0;
float gset = 0.0f;

void generator_step(long* seed) {
  const long k = *seed / kQuotient;
  *seed = kMultiplier * (*seed - k * kQuotient) - kRemainder * k;
  if (*seed < 0) *seed += kModulus;
}

// Reduces a seed outside the generator's range to the residue of the same
// sign; seeds in range are left alone.
void fold_seed(long* seed) {
  if (*seed <= kModulus - 1 && *seed >= -(kModulus - 1)) return;
  long folded = *seed % kModulus;
  if (folded == 0) folded = *seed < 0 ? -1 : 1;
  *seed = folded;
}

}  // namespace

float ran1(long* idum) {
  fold_seed(idum);
  if (*idum <= 0 || iy == 0) {
    *idum = -*idum > 0 ? -*idum : 1;
    // Warm-up: 40 steps, the last 32 of them fill the table from the top.
    for (int j = kTableSize + 7; j >= 0; --j) {
      generator_step(idum);
      if (j < kTableSize) iv[j] = *idum;
    }
    iy = iv[0];
  }
  generator_step(idum);
  const int j = static_cast<int>(iy / kTableDivisor);
  iy = iv[j];
  iv[j] = *idum;
  const float value = static_cast<float>(kScale * static_cast<double>(iy));
  if (static_cast<double>(value) > kLargest) return static_cast<float>(kLargest);
  return value;
}

float gasdev(long* idum) {
  if (iset != 0) {
    iset = 0;
    return gset;
  }
  float p;
  float q;
  float rsq;
  do {
    p = static_cast<float>(2.0 * ran1(idum) - 1.0);
    q = static_cast<float>(2.0 * ran1(idum) - 1.0);
    rsq = p * p + q * q;
  } while (rsq >= 1.0f || rsq == 0.0f);
  const float fac = static_cast<float>(std::sqrt(-2.0 * std::log(static_cast<double>(rsq)) / rsq));
  gset = p * fac;
  iset = 1;
  return q * fac;
}

void sort(double* dst, int* idx, double* src, int n) {
  if (n <= 0) return;
  // Work copy of the values, and the positions already taken.
  std::vector<double> work(src, src + n);
  std::vector<bool> taken(static_cast<std::size_t>(n), false);
  for (int pass = 0; pass < n; ++pass) {
    int best = -1;
    for (int k = 0; k < n; ++k) {
      if (taken[k]) continue;
      if (best < 0 || work[k] < work[best]) best = k;
    }
    taken[best] = true;
    dst[pass] = work[best];
    idx[pass] = best;
  }
}

void minimun(double* min, int* idx, double* src, int n) {
  if (n < 1) return;
  double best = src[0];
  int at = 0;
  for (int k = 1; k < n; ++k)
    if (src[k] < best) {
      best = src[k];
      at = k;
    }
  *min = best;
  *idx = at;
}

namespace vesk {
double log2(double x) { return std::log10(x) / std::log10(2.0); }
}  // namespace vesk
