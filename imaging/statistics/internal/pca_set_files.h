#ifndef IMAGING_STATISTICS_INTERNAL_PCA_SET_FILES_H
#define IMAGING_STATISTICS_INTERNAL_PCA_SET_FILES_H

// What the writers and the readers of the PCA file set share: the rule that
// splits a basis into parts, and the reading of raw floats.

#include <cstddef>
#include <cstdio>
#include <string>

// How a basis of D rows of K values is split into parts:
// F0 = (int)((float)K * (float)D / (float)part size), in single precision;
// P = D / F0 rows per part (at least 1); F = ceil(D / P) parts, so that every
// row lies in a part.  F0 = 0 means the basis is too small to be split.
// The part size is pca_part_size() (declared in imaging/statistics/pca_ondisk.h,
// kept beside this rule).
struct pca_split {
  int F0;
  int P;
  int F;
};
pca_split pca_split_rule(int K, int D);

// The outcome of reading n floats.
enum class PcaRead {
  Done,
  Short,  // the file ended first
  Error,  // a read error
};

// Reads n floats from f; closes nothing and prints nothing.
PcaRead try_read_pca_floats(std::FILE* f, float* values, std::size_t n);

// The message of a failed read naming the file: "file read error : %s\n"
// or "file too short : %s\n".
std::string pca_read_failure(PcaRead outcome, const std::string& path);

#endif
