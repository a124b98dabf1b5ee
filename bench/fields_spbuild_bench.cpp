// The field smoother benchmark against the shrinkplan build, whose in-place
// smoother works over the 3 x 3 x 3 cube.  The same program as fields_bench.
#include "fields_bench.cpp"
