#ifndef IMAGING_STATISTICS_FUZZY_CMEANS_H
#define IMAGING_STATISTICS_FUZZY_CMEANS_H

// Fuzzy c-means clustering with fuzzifier 2, of the bins of a 1-D histogram
// (positions 0 .. n-1 weighted by their counts) and of feature vectors.
//
// Every routine runs at most 30 iterations of: memberships (the weight of a
// class is 1/t for the squared distance t, or 10000 when t is exactly 0,
// normalised over the classes), new centres (membership-squared weighted
// means; a class whose weights sum to 0 keeps its centre), the objective,
// and a stop once the objective changes by less than 1e-5 of itself (from
// the third iteration on).  All of it is in single precision.
//
// The histogram routines start at c[k] = k * (n / K) + 10 and return the
// centres in a new signal the caller owns.  The fcm_center_no routines sort
// the centres after every iteration that does not stop, so after an early
// stop they are in the order the last update left; they then print "x = %d\n"
// at every bin where the hard class (largest membership, lowest class on
// ties) changes along the histogram.  K < 1 and n < 0 are refused.

#include "imaging/volumes/volume.h"

// Four classes; the three largest centres, ascending.  Prints nothing.
struct signal* fcm(float* h, int n);

// K centres; prints the class changes.
struct signal* fcm_center_no(float* h, int n, int K);

#ifndef IMAGING_SHRINKPLAN_BUILD
// As fcm_center_no; also fills rate[0..K-1] with the histogram mass of each
// segment between class changes and bounds[] with the first bin of every
// segment after the first (at most K - 1 entries: further changes are
// printed but not recorded, and their mass goes to the last segment).
// Prints "rate %d = %f \n" for every segment.
struct signal* fcm_center_no_returnrate(float* h, int n, int K, float* rate, int* bounds);

// As fcm_center_no with a prior per class: the membership distance of class
// k becomes ((1 - prior[k]^2) * lambda) / n + t.
struct signal* fcm_center_no_prior(float* h, int n, int K, float* prior, float lambda);

// sqrt(sum over i < n of (a[i] - b[i])^2) and the sum itself.
float vec_dist(float* a, float* b, int n);
float vec_dist2(float* a, float* b, int n);

// Clusters M vectors of d floats into K centres (the caller's K arrays of d
// floats).  The centres start at samples drawn with the C library's rand();
// the new centres are printed in every iteration.  K < 1, M < 1 and d < 0
// are refused.
void vectorfcm_center_no(float** data, int M, int d, int K, float** centres);
#endif

#endif
