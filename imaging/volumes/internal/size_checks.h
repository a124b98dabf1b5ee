#ifndef IMAGING_VOLUMES_INTERNAL_SIZE_CHECKS_H
#define IMAGING_VOLUMES_INTERNAL_SIZE_CHECKS_H

// Entry checks of the routines that take two containers and walk the extent
// of one (the reference), or a part of it, while reading or writing the
// other: another container smaller than the walked extent on some axis would
// be read or written outside its array.  A larger one is fine (only the
// walked part is used), and so is any other container when the walked extent
// holds no element.  These are the toolkit's one covering test; the
// subsystems keep their own wording of the refusal through CoverWording.
// A refusal prints one line on standard output and ends with status 1.

// How a refusal names the two grids, by the routines whose wording it is:
//   Volumes          "<routine>: <what> of X x Y x Z is smaller than <ref> of
//                    X x Y x Z\n" (the volumes and the fields);
//   Features         "<routine>: the <what> (X x Y x Z) is smaller than the
//                    <ref> (X x Y x Z)\n" (the feature routines);
//   FeatureInteriors "<routine>: the <what> (X x Y x Z) does not cover the
//                    interior of the <ref> (X x Y x Z)\n" (the feature
//                    routines that read a companion at interior voxels only);
//   Favbox           "<routine>: <what> of X x Y x Z for a <ref> of
//                    X x Y x Z\n" (the volumes that go with a favbox);
//   Matching         "<routine>: field <what> of X x Y x Z does not cover the
//                    <ref> of X x Y x Z\n" (the field estimation routines).
enum class CoverWording { Volumes, Features, FeatureInteriors, Favbox, Matching };

// Ends with the refusal when the grid rx x ry x rz holds a voxel and
// x x y x z is smaller on some axis.
void require_covering_grid(const char* routine, const char* what, int x, int y, int z, const char* ref, int rx,
                           int ry, int rz, CoverWording wording = CoverWording::Volumes);

// The part of a reference grid that a routine walks, from its lowest corner
// (its interior voxels and their neighbours up to X-1, say).
struct walked_part {
  int x, y, z;
};

// The same when only `part` of the reference rx x ry x rz is walked: the
// refusal comes when the part holds a voxel and x x y x z is smaller than
// the part on some axis, and it names the reference's own dimensions.
void require_covering_grid(const char* routine, const char* what, int x, int y, int z, const char* ref, int rx, int ry,
                           int rz, walked_part part, CoverWording wording);

// The same for lengths: "<routine>: <what> holds N, <ref> M".
void require_covering_length(const char* routine, const char* what, int n, const char* ref, int rn);

// The same for two records with lower-case dimensions x, y, z (volumes,
// fields): a must cover r.
template <typename A, typename B>
void require_covering(const char* routine, const char* what, const A* a, const char* ref, const B* r,
                      CoverWording wording = CoverWording::Volumes) {
  require_covering_grid(routine, what, a->x, a->y, a->z, ref, r->x, r->y, r->z, wording);
}

#endif
