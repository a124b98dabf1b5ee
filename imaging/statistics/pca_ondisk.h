#ifndef IMAGING_STATISTICS_PCA_ONDISK_H
#define IMAGING_STATISTICS_PCA_ONDISK_H

// Principal component analysis of M samples of D floats each, kept one per
// file, for sample sets larger than memory, and the PCA file set it writes.
//
// Files (raw little-endian float32, no header), n the set number:
//   "%s_%d.data"        sample i (prefix, i): D values, only read
//   "%s_%d.delta"       sample i minus the mean; temporary
//   "PCA%d.Phi"         basis: D rows of K values, unit-length columns
//   "PCA%d.Phi.%d"      basis part f of a split set (rows f*P .. f*P+P-1)
//   "PCA%d.Phitmp"      basis before normalisation; temporary
//   "PCA%d.Phitmp.%d"   part f before normalisation; temporary
//   "PCA%d.EigenValue"  K eigenvalues of the Gram matrix, descending
//   "PCA%d.AX"          the D mean values
// The difference files go where the samples are; the set's own files go to
// the working directory.
//
// The set number is drawn from the C library's generator (uniform_noise) and
// counts as taken when any of the set's ".Phi", ".Phi.0", ".EigenValue" or
// ".AX" files exists.  A drawn number is reserved at once by creating its
// ".EigenValue" file exclusively, so two runs in one directory never share a
// number; the file receives the eigenvalues at the end of the run.  When
// every number a draw can give (1 to 10001; 1 to 10000 in the shrinkplan
// build) is known to be taken, the run ends with "no free set number: PCA1
// to PCA%d are all taken\n" instead of drawing for ever.  A run
// that fails removes every file it created (the reservation included) and
// ends the process with status 1.  A file that cannot be opened (a sample,
// a difference file, a temporary, a file of the set, the reservation
// refused by the directory) is named on standard output as "file open
// error : %s\n"; the split writer's mean pass keeps its own "file open
// error %s\n".
//
// Memory: the M x M Gram and eigenvector matrices and a few vectors of D
// floats; the difference files are read in blocks of rows, opened one at a
// time.

// Values per basis part of a split set: 10^8 by default.  Read by the split
// writer and the split readers alike (the split rule: with F0 =
// (int)((float)K * (float)D / (float)part size) in single precision, a basis
// of D rows of K values is stored in parts of P = D / F0 rows, at least 1,
// as many as cover every row; F0 = 0 is a basis too small to be split).
long pca_part_size();
void set_pca_part_size(long values);

// The writers.  name (at least 9 bytes) receives the base name "PCA%d";
// the result is K, the number of components written (M/2 to M).  ratio is
// the share of the eigenvalues' total that the kept components reach.
int KIVPCA_ondisk(const char* prefix, int M, int D, float ratio, char* name);
// The same with the basis split into parts; reports its progress on
// standard output.
int KIVPCA_ondisk_splitfile(const char* prefix, int M, int D, float ratio, char* name);

// Seeds the C library's generator with the current time in seconds.
void kiv_randomize();

#endif
