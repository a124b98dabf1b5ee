#ifndef IMAGING_MATCHING_SUBJECT_MODEL_MATCHING_H
#define IMAGING_MATCHING_SUBJECT_MODEL_MATCHING_H

// Matching from the subject to the model for all points at once, and two
// helpers about hood voxels that follow a shift.

#include "imaging/features/favbox.h"
#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/point.h"
#include "imaging/volumes/points.h"
#include "imaging/volumes/volume.h"

// Every subject point D = Q[i] looks, through uS (D + uS(D) is its position
// in the model), at every stride-th search offset (stride max(1, n / 1000))
// for the model point K = floor(D + o + uS(D) + 0.5) of P that matches it
// best: equal edge and tissue labels, both flags, av_similarity_switch above
// thr, and the best hood score (the mean of av_similarity_switch over the
// flagged hood pairs N = K + o_j, T = floor(N + uM(N) + r * g_j + 0.5) with
// r = D - (K + uM(K)) and g_j a Gaussian of the offset's city-block length
// / 3 at width sigma).  A best score above 0.4 adds r to disp[L] of the
// chosen model point L.  Finally every chosen model point's entry becomes
// the mean of its residuals, limited to length maxdisp; the others keep
// theirs.  Prints a progress line every max(1, Q.n / 10) subject points,
// "correspondence found\n" and "total model points matched is %d\n".
// disp holds P.n entries, uM covers M's grid, uS covers S's and, for mode
// 0, M's groups fit S's vectors, or the process ends with a message (status
// 1); model points outside uM's grid are never chosen.
void get_corresponding_points_from_subject_to_model(const deformationfield* uM, const deformationfield* uS,
                                                    const favbox* M, const favbox* S, const points* P,
                                                    const points* Q, const points* hood, float sigma,
                                                    const struct signal* w, const points* search, float maxdisp,
                                                    fpoints* disp, float thr, int mode);

// Gaussian weights exp(-j^2 / (2 i^2)) by integer sigma i (rows 0 .. 19, row
// 0 all 0) and distance j (columns 0 .. 49), built by the first call of
// ShiftByGuassianWeight; regist_CompGuassianOnce is 1 until then.
extern float GuassianAtLevelSigma[20][50];
extern int regist_CompGuassianOnce;

// *out = p + shift * g, with g the table entry at the truncated sigma and
// distance when sigma < 20 and distance < 50 (and neither index negative),
// else exp(-distance^2 / (2 sigma^2)) after printing
// "\n\n\n\nWatch here!!!\n\n\n".
void ShiftByGuassianWeight(fpoint p, fpoint* out, fpoint shift, float distance, float sigma);

// out[j] = o_j + u(c + o_j) - u(c) for every hood offset whose voxel lies
// inside u's grid, else o_j.  c lies inside the grid and out holds at least
// hood->n entries (both checked: a message and status 1).
void calculating_hoodfield(point c, const points* hood, const deformationfield* u, fpoints* out);

#endif
