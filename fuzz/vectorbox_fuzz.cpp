// The vectorbox readers on arbitrary bytes, from a file and from a pipe.  A
// file that is read is written back and must give the bytes it was read
// from; the pipe must give the same outcome.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "imaging/features/vectorbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz_input_file(data, size);
  const std::string out = path + ".out";
  int shape[4] = {0, 0, 0, 0};
  bool taken = false;
  fuzz_run([&] {
    int* header = get_vectorboxsize(path.c_str());
    vectorbox* vb = read_new_vectorbox(path.c_str());
    if (vb->X != header[0] || vb->Y != header[1] || vb->Z != header[2] || vb->D != header[3]) std::abort();
    std::free(header);
    read_vectorbox(vb, path.c_str());

    write_vectorbox(vb, out.c_str());
    fuzz_expect_written_back(out, data, size);
    shape[0] = vb->X, shape[1] = vb->Y, shape[2] = vb->Z, shape[3] = vb->D;
    free_vectorbox(vb);
    taken = true;
  });

  // The same bytes as a stream, into a new box and into one of its size.
  bool read_from_pipe = false;
  input_pipe first(data, size);
  if (first.path.empty()) return 0;
  fuzz_run([&] {
    vectorbox* vb = read_new_vectorbox(first.path.c_str());
    write_vectorbox(vb, out.c_str());
    fuzz_expect_written_back(out, data, size);
    free_vectorbox(vb);
    read_from_pipe = true;
  });
  if (read_from_pipe != taken) std::abort();
  if (!taken) return 0;
  input_pipe second(data, size);
  vectorbox* vb = new_vectorbox(shape[0], shape[1], shape[2], shape[3]);
  read_from_pipe = false;
  fuzz_run([&] {
    read_vectorbox(vb, second.path.c_str());
    write_vectorbox(vb, out.c_str());
    fuzz_expect_written_back(out, data, size);
    read_from_pipe = true;
  });
  if (!read_from_pipe) std::abort();
  free_vectorbox(vb);
  return 0;
}
