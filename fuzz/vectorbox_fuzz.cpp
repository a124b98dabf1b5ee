// The vectorbox readers on arbitrary bytes.  A file that is read is written
// back and must give the bytes it was read from.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "imaging/features/vectorbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz_input_file(data, size);
  fuzz_run([&] {
    int* shape = get_vectorboxsize(path.c_str());
    vectorbox* vb = read_new_vectorbox(path.c_str());
    if (vb->X != shape[0] || vb->Y != shape[1] || vb->Z != shape[2] || vb->D != shape[3]) std::abort();
    std::free(shape);
    read_vectorbox(vb, path.c_str());

    const std::string out = path + ".out";
    write_vectorbox(vb, out.c_str());
    fuzz_expect_written_back(out, data, size);
    free_vectorbox(vb);
  });
  return 0;
}
