// The point-list readers (integer points, float points, degree points) on
// arbitrary text files, and what they read written back: the integer list
// must come back unchanged, and every written file must read back with its
// count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "imaging/volumes/points.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz_input_file(data, size);
  const std::string back = file + ".back";
  fuzz_run([&] {
    points* p = read_points(file.c_str());
    write_points(p, back.c_str());
    points* q = read_points(back.c_str());
    if (q->n != p->n) std::abort();
    for (int i = 0; i < p->n; ++i)
      if (q->items[i].x != p->items[i].x || q->items[i].y != p->items[i].y || q->items[i].z != p->items[i].z)
        std::abort();
    free_points(q);
    free_points(p);
  });
  fuzz_run([&] {
    fpoints* p = read_fpoints(file.c_str());
    write_fpoints(p, back.c_str());
    fpoints* q = read_fpoints(back.c_str());
    if (q->n != p->n) std::abort();
    free_fpoints(q);
    free_fpoints(p);
  });
  fuzz_run([&] {
    degreepoints* d = read_degreepoints(file.c_str());
    write_degreepoints(d, back.c_str());
    degreepoints* e = read_degreepoints(back.c_str());
    if (e->n != d->n) std::abort();
    free_degreepoints(e);
    free_degreepoints(d);
  });
  std::remove(back.c_str());
  return 0;
}
