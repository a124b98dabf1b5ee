#ifndef IMAGING_VOLUMES_INTERNAL_RAW_WRITER_H
#define IMAGING_VOLUMES_INTERNAL_RAW_WRITER_H

// Raw volume writers that report a failure to their caller instead of
// ending, for the library's diagnostic files, whose failure is a warning.
// They share write_dbox's and write_bbox's code and write the same bytes;
// on success they print exactly what those print on success (the shrinkplan
// build's "saved size" line for a dbox), on failure nothing, and the file is
// then left as it was (no partial file).

#include "imaging/volumes/volume.h"

enum class raw_write_result {
  written,      // the file is complete and in place
  not_created,  // the file could not be opened for writing
  not_written,  // a write or the close failed
};

// write_dbox (d, path, "float", mode): the voxels as raw float32.
raw_write_result try_write_dbox_float(const dbox* d, const char* path);

// write_bbox (b, path): one byte per voxel.
raw_write_result try_write_bbox(const bbox* b, const char* path);

#endif
