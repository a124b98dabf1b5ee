#ifndef IMAGING_NUMERICS_RANDOM_DEVIATES_H
#define IMAGING_NUMERICS_RANDOM_DEVIATES_H

// Uniform and normal random deviates with one process-wide stream, and small
// routines on double arrays.
//
// ran1 is the minimal standard generator (multiplier 16807, modulus
// 2^31 - 1, Schrage's method) behind a shuffle table of 32 entries.  The
// caller holds the seed and passes it by address; every call advances it.
// A seed of 0 or below re-initialises the table from its negation (0 counts
// as -1), as does any seed on the very first call of the process (a positive
// one then also counts as -1).  A seed of magnitude above 2147483646 is first
// reduced modulo 2147483647 (a remainder of 0 taken as magnitude 1, the sign
// kept), so the generator never reaches 0 and never overflows.
//
// gasdev draws standard normal deviates by the polar Box-Muller method from
// ran1 with the same seed.  Each round makes two deviates; the second is kept
// for the next call, also across a new negative seed.
//
// The generator state is never reset by the library and is not guarded:
// the routines are not reentrant.

// A float strictly between 0 and 1.
float ran1(long* idum);

// A float of the standard normal distribution.
float gasdev(long* idum);

// Destination first; src (n doubles) is not changed.  dst receives src in
// ascending order and idx the position in src of each dst element; equal
// values keep their order of position.
void sort(double* dst, int* idx, double* src, int n);

// The smallest of src[0..n-1] and its first position.  With n below 1
// nothing is read and *min and *idx are left as they are.
void minimun(double* min, int* idx, double* src, int n);

// The library's base-2 logarithm, log10(x) / log10(2.0), kept in a namespace
// of its own so that it never hides the C library's log2.
namespace vesk {
double log2(double x);
}

#endif
