#include "imaging/features/vectorbox.h"

#include <cstdlib>

#include "imaging/volumes/volume.h"

namespace {
constexpr const char* kVectorTableName = "kiv:jkljd new_vectorbox()";
}

vectorbox* new_vectorbox(int X, int Y, int Z, int D) {
  check_dimensions("new_vectorbox", X, Y, Z);
  check_dimensions("new_vectorbox", D, 1, 1);
  auto* vb = static_cast<vectorbox*>(checked_calloc(1, sizeof(vectorbox), "new_vectorbox"));
  vb->X = X;
  vb->Y = Y;
  vb->Z = Z;
  vb->D = D;
  vb->map1 = Balloc3d(X, Y, Z);
  vb->map2 = Balloc3d(X, Y, Z);
  vb->vec = static_cast<float****>(checked_calloc(Z, sizeof(float***), kVectorTableName));
  // Plane z is a (D, X, Y) array: vec[z][y][x] is a run of D floats.
  for (int z = 0; z < Z; ++z) vb->vec[z] = Falloc3d(D, X, Y);
  return vb;
}

void free_vectorbox(vectorbox* vb) {
  if (vb == nullptr) return;
  if (vb->vec != nullptr)
    for (int z = 0; z < vb->Z; ++z) Ffree3d(vb->vec[z], vb->Y, vb->X);
  std::free(vb->vec);
  Bfree3d(vb->map1, vb->Z, vb->Y);
  Bfree3d(vb->map2, vb->Z, vb->Y);
  std::free(vb);
}
