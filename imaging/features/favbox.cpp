#include "imaging/features/favbox.h"

#include <cstdint>
#include <cstdlib>

#include "support/checked.h"
#include "support/fatal.h"

namespace {

constexpr const char* kTableName = "kiv: new_favbox()";

}  // namespace

favbox* new_favbox(int X, int Y, int Z, int D) {
  check_dimensions("new_favbox", X, Y, Z);
  check_dimensions("new_favbox", D, 1, 1);
  auto* fb = static_cast<favbox*>(checked_calloc(1, sizeof(favbox), "new_favbox"));
  fb->X = X;
  fb->Y = Y;
  fb->Z = Z;
  fb->D = D;
  fb->N = 0;
  fb->sizes = nullptr;
  fb->av = static_cast<float****>(checked_calloc(Z, sizeof(float***), kTableName));
  for (int z = 0; z < Z; ++z) fb->av[z] = Falloc3d(D, X, Y);
  fb->dxdydz = static_cast<short****>(checked_calloc(Z, sizeof(short***), kTableName));
  for (int z = 0; z < Z; ++z) fb->dxdydz[z] = Salloc3d(3, X, Y);
  fb->flag = Balloc3d(X, Y, Z);
  fb->img = Balloc3d(X, Y, Z);
  fb->grd = Balloc3d(X, Y, Z);
  fb->tissue = Balloc3d(X, Y, Z);
  fb->edge = Balloc3d(X, Y, Z);
  fb->fmap = Falloc3d(X, Y, Z);
  return fb;
}

void free_favbox(favbox* fb) {
  if (fb == nullptr) return;
  if (fb->av != nullptr)
    for (int z = 0; z < fb->Z; ++z) Ffree3d(fb->av[z], fb->Y, fb->X);
  std::free(fb->av);
  if (fb->dxdydz != nullptr)
    for (int z = 0; z < fb->Z; ++z) Sfree3d(fb->dxdydz[z], fb->Y, fb->X);
  std::free(fb->dxdydz);
  Bfree3d(fb->flag, fb->Z, fb->Y);
  Bfree3d(fb->img, fb->Z, fb->Y);
  Bfree3d(fb->grd, fb->Z, fb->Y);
  Bfree3d(fb->tissue, fb->Z, fb->Y);
  Bfree3d(fb->edge, fb->Z, fb->Y);
  Ffree3d(fb->fmap, fb->Z, fb->Y);
  std::free(fb->sizes);
  std::free(fb);
}

bool favbox_sizes_valid(const int* sizes, int N, int D) {
  if (N < 0 || D < 0) return false;
  if (N == 0) return true;
  std::int64_t sum = 0;
  for (int g = 0; g < N; ++g) {
    if (sizes[g] < 0) return false;
    sum += sizes[g];
  }
  return sum == D;
}

void set_favbox_N(favbox* fb, const struct signal* s) {
  if (s->n < 0) fatal_exit(1, stdout, "set_favbox_N: invalid group count %d\n", s->n);
  int* sizes = static_cast<int*>(checked_calloc(s->n, sizeof(int), "set_favbox_N"));
  for (int i = 0; i < s->n; ++i) {
    if (!checked_trunc_int(static_cast<double>(s->data[i]), &sizes[i]) || sizes[i] < 0) {
      std::free(sizes);
      fatal_exit(1, stdout, "set_favbox_N: invalid group length %f\n", static_cast<double>(s->data[i]));
    }
  }
  if (!favbox_sizes_valid(sizes, s->n, fb->D)) {
    std::free(sizes);
    fatal_exit(1, stdout, "set_favbox_N: group lengths do not add up to D = %d\n", fb->D);
  }
  std::free(fb->sizes);
  fb->sizes = sizes;
  fb->N = s->n;
}
