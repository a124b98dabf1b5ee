#ifndef IMAGING_FEATURES_INTERNAL_FEATURE_LIMITS_H
#define IMAGING_FEATURES_INTERNAL_FEATURE_LIMITS_H

// The largest inputs some feature routines accept, beyond which their
// results would not fit the types that hold them.

// The largest side whose shell labels fit in a byte (shell_masks.h).
constexpr int kLargestShellMaskSide = 508;

// The largest rounded maximum histogram_kiv accepts: 2^24 - 1, beyond which
// float values no longer hold every integer (histogram.h).
constexpr int kHistogramKivMaxBin = 16777215;

#endif
