// Every reader of the toolkit under injected read faults: each read call in
// turn fails with EIO, or the data ends there.
//
// A read error ends the reader with a message naming its file and status 1;
// data that ends early is a short file, which gives the format's own result:
// a refusal with a message and status 1 for the headed formats, a normal
// return (values kept or zero) or a refusal with a message for the others.
// In every case the reader leaves no descriptor open and does not crash.
// So does a reader whose memory runs out while its file is open.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/features/avbox.h"
#include "imaging/features/favbox.h"
#include "imaging/features/vectorbox.h"
#include "imaging/fields/transformation.h"
#include "imaging/numerics/matrixVESK.h"
#include "imaging/numerics/sparse_matrix.h"
#include "imaging/statistics/pca_ondisk.h"
#include "imaging/statistics/pca_reconstruction.h"
#include "imaging/volumes/deformationfield.h"
#include "imaging/volumes/image4d.h"
#include "imaging/volumes/internal/field_stream.h"
#include "imaging/volumes/points.h"
#include "imaging/volumes/rawvolume.h"
#include "imaging/volumes/subbox.h"
#include "programs/cubefit/cubefit_run.h"
#include "programs/cubefit/dfieldio.h"
#include "programs/padwarp/padwarp.h"
#include "tests/read_faults/read_faults.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"
#include "tests/support/favbox_builder.h"
#include "tests/support/memory_limit.h"
#include "tests/support/refused_calls.h"

namespace {

// What a reader case reads with.  By default the container of the grid its
// file was written for, and all the memory the process may take.  `wide`: a
// container `wide` elements long on one line (padwarp: a square plane of
// that side), which takes most of the memory, so that the reader's own
// scratch row no longer fits.  `spare` (bytes, when not 0): while the reader
// runs, the address space may grow by that much only.
struct ReadSize {
  int wide = 0;
  long long spare = 0;
};

struct ReaderCase {
  const char* name;
  bool headed;  // a short file is refused
  // Writes the file and returns its path; nullptr for a case of the memory
  // test alone, whose input the test writes.
  std::function<std::string(const std::string& dir)> make;
  std::function<void(const std::string& path, const ReadSize& size)> read;
};

dbox* numbered_dbox(int x, int y, int z) {
  dbox* d = new_dbox(x, y, z);
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i) d->data[k][j][i] = static_cast<float>(i + 3 * j + 7 * k);
  return d;
}

std::string raw_volume(const std::string& dir, const char* type) {
  const std::string path = dir + "/v." + type;
  dbox* d = numbered_dbox(4, 3, 2);
  write_dbox(d, path.c_str(), type, 1);
  free_dbox(d);
  return path;
}

std::string field_file(const std::string& dir) {
  const std::string path = dir + "/f.fld";
  deformationfield* f = new_deformationfield(3, 2, 2);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) f->data[k][j][i] = {1.0f * i, 2.0f * j, 3.0f * k};
  write_deformationfield(f, path.c_str());
  free_deformationfield(f);
  return path;
}

std::string text_file(const std::string& dir, const char* name, const std::string& text) {
  const std::string path = dir + "/" + name;
  write_file(path, text);
  return path;
}

favbox* small_favbox() {
  favbox* fb = make_favbox(2, 2, 2, std::vector<int>{2, 1});
  fill_vectors(fb, [](int x, int y, int z, int l) { return x + 2.0f * y + 4.0f * z + 0.5f * l; });
  fill_flags(fb, [](int x, int y, int) { return (x + y) % 2; });
  return fb;
}

// Four samples of six values as s_0.data .. s_3.data in dir, and a PCA set
// made from them there (whole, or split into parts of 12 values); returns
// the set's name, which the readers take relative to dir.
std::string pca_set(const std::string& dir, bool split) {
  const std::string here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  for (int i = 0; i < 4; ++i) {
    std::vector<float> sample(6);
    for (int d = 0; d < 6; ++d) sample[d] = static_cast<float>((i + 1) * (d + 2) % 7) + 0.25f * d * d;
    write_file("s_" + std::to_string(i) + ".data", floats_to_bytes(sample));
  }
  char name[32] = {};
  set_pca_part_size(split ? 12 : 100000000);
  if (split) {
    KIVPCA_ondisk_splitfile("s", 4, 6, 0.99f, name);
  } else {
    KIVPCA_ondisk("s", 4, 6, 0.99f, name);
  }
  std::filesystem::current_path(here);
  return name;
}

std::string pca_dir;

// A reader of a PCA set (3 coefficients, 6 values), whole or split, named by
// its whole base.
ReaderCase pca_reader(const char* name, bool split, void (*use)(const char* set, vector* b, vector* X)) {
  return {name, false, [split](const std::string& d) { return d + "/" + pca_set(d, split); },
          [split, use](const std::string& base, const ReadSize&) {
            set_pca_part_size(split ? 12 : 100000000);
            use(base.c_str(), new_vector(3), new_vector(6));
          }};
}

std::string favbox_file(const std::string& dir) {
  const std::string path = dir + "/f.fav";
  favbox* fb = small_favbox();
  write_favbox(fb, path.c_str());
  free_favbox(fb);
  return path;
}

// Runs fn with the address space allowed to grow by `bytes` only (all that
// the process may take when `bytes` is 0), for an allocation too small to
// fail under the child's own limit; the limit in force before comes back
// however fn ends.
void with_memory_to_spare(long long bytes, const std::function<void()>& fn) {
  if (bytes == 0) {
    fn();
    return;
  }
  struct rlimit before;
  getrlimit(RLIMIT_AS, &before);
  struct Restore {
    const struct rlimit& limit;
    ~Restore() { setrlimit(RLIMIT_AS, &limit); }
  } restore{before};
  struct rlimit tight = before;
  tight.rlim_cur = std::min<rlim_t>(before.rlim_cur, static_cast<rlim_t>(address_space_in_use() + bytes));
  setrlimit(RLIMIT_AS, &tight);
  fn();
}

// The directory of a file the test hands to a reader.
std::string directory_of(const std::string& path) { return std::filesystem::path(path).parent_path(); }

// A PCA set beside `input`: its base is input + "-set", its file `role`
// (".AX", ".Phi", ".Phi.0", ".EigenValue") is `input` itself, and its mean
// holds `mean_values` zeros unless the mean is `input`; the basis exists
// (empty) unless it is `input`.  Returns the base.
std::string pca_set_around(const std::string& input, const std::string& role, int mean_values) {
  const std::string base = input + "-set";
  for (const char* file : {".AX", ".Phi", ".Phi.0", ".EigenValue"}) std::filesystem::remove(base + file);
  std::filesystem::create_symlink(input, base + role);
  if (role != ".AX") write_file(base + ".AX", std::string(4 * static_cast<std::size_t>(mean_values), '\0'));
  if (role != ".Phi") write_file(base + ".Phi", "");
  return base;
}

// cubefit_main on an argument list.
void cubefit_with(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  cubefit_main(static_cast<int>(args.size()), argv.data());
}

// cubefit on a target-volume file (or pipe) `volumes` of an r x c x s grid,
// with the initial field `field` and the restriction map `map` when given.
void cubefit_run(const std::string& volumes, int r, int c, int s, const std::string& field = "",
                 const std::string& map = "") {
  std::vector<std::string> args = {"cubefit", "-v", volumes, "-o", directory_of(volumes) + "/out.fld",
                                   "-r", std::to_string(r), "-c", std::to_string(c), "-s", std::to_string(s),
                                   "-I", "1", "-V", "0"};
  if (!field.empty()) args.insert(args.end(), {"-d", field});
  if (!map.empty()) args.insert(args.end(), {"-R", map});
  cubefit_with(args);
}

// Every reader, each on its small file as written by `make`; read with a
// ReadSize, a reader whose container is wide or whose memory is short runs
// out while its file is open.  The cases without `make` belong to the memory
// test alone: their containers, or the memory left to them, make an
// allocation fail while their file is open.
const std::vector<ReaderCase>& reader_cases() {
  static const std::vector<ReaderCase> cases = {
      {"read_dbox float", false, [](const std::string& d) { return raw_volume(d, "float"); },
       [](const std::string& p, const ReadSize& s) {
         dbox* v = s.wide ? new_dbox(s.wide, 1, 1) : new_dbox(4, 3, 2);
         read_dbox(v, p.c_str(), "float");
       }},
      {"read_dbox unshort", false, [](const std::string& d) { return raw_volume(d, "unshort"); },
       [](const std::string& p, const ReadSize&) {
         dbox* v = new_dbox(4, 3, 2);
         read_dbox(v, p.c_str(), "unshort");
       }},
      {"read_bbox", false, [](const std::string& d) { return raw_volume(d, "byte"); },
       [](const std::string& p, const ReadSize& s) {
         bbox* v = s.wide ? new_bbox(s.wide, 1, 1) : new_bbox(4, 3, 2);
         read_bbox(v, p.c_str());
       }},
      {"read_image", false, [](const std::string& d) { return raw_volume(d, "float"); },
       [](const std::string& p, const ReadSize& s) {
         image* v = s.wide ? new_image(s.wide, 1) : new_image(4, 3);
         read_image(v, p.c_str(), "float");
       }},
      {"read_image3d", false, [](const std::string& d) { return raw_volume(d, "byte"); },
       [](const std::string& p, const ReadSize&) {
         static float buf[24];
         read_image3d(buf, 4, 3, 2, p.c_str(), "byte");
       }},
      // wide: the file's grid is one line, of which one voxel is read
      {"read_small_bbox", false, [](const std::string& d) { return raw_volume(d, "byte"); },
       [](const std::string& p, const ReadSize& s) {
         if (s.wide) {
           read_small_bbox(new_bbox(1, 1, 1), p.c_str(), 0, 0, 0, 0, 0, 0, s.wide, 1, 1);
         } else {
           read_small_bbox(new_bbox(2, 2, 2), p.c_str(), 1, 2, 0, 1, 0, 1, 4, 3, 2);
         }
       }},
      {"read_small_dbox", false, [](const std::string& d) { return raw_volume(d, "byte"); },
       [](const std::string& p, const ReadSize& s) {
         if (s.wide) {
           read_small_dbox(new_dbox(1, 1, 1), p.c_str(), 0, 0, 0, 0, 0, 0, s.wide, 1, 1);
         } else {
           read_small_dbox(new_dbox(3, 3, 2), p.c_str(), 1, 3, 0, 2, 0, 1, 4, 3, 2);
         }
       }},
      {"read_4dimage", false, [](const std::string& d) { return raw_volume(d, "byte"); },
       [](const std::string& p, const ReadSize& s) {
         image4d* v = s.wide ? new_4dimage(s.wide, 1, 1, 1) : new_4dimage(2, 3, 2, 2);
         read_4dimage(v, p.c_str());
       }},
      {"read_deformationfield", false, field_file,
       [](const std::string& p, const ReadSize&) {
         deformationfield* f = new_deformationfield(3, 2, 2);
         read_deformationfield(f, p.c_str());
       }},
      {"read_deformationfield_with_switch", false, field_file,
       [](const std::string& p, const ReadSize&) {
         deformationfield* f = new_deformationfield(3, 2, 2);
         read_deformationfield_with_switch(f, p.c_str(), 1);
       }},
      {"read_deformationfield_row", false, field_file,
       [](const std::string& p, const ReadSize&) {
         deformationfield_stream s;
         open_deformationfield_reader(&s, p.c_str(), 3, 2, 2);
         std::vector<Fvector3d> row(3);
         for (int r = 0; r < 4; ++r) read_deformationfield_row(&s, row.data());
         close_deformationfield_reader(&s);
       }},
      // the small field of padwarp, held open while the full one is written;
      // wide: a plane of the small field as large as the whole input grid
      {"padwarp_files", false, field_file,
       [](const std::string& p, const ReadSize& s) {
         padwarp_plan plan;
         if (s.wide) {
           padwarp_make_plan(&plan, s.wide, s.wide, 1, 0, s.wide - 1, 0, s.wide - 1, 0, 0, 0);
         } else {
           padwarp_make_plan(&plan, 5, 4, 2, 1, 3, 1, 2, 0, 1, 0);
         }
         padwarp_files(&plan, p.c_str(), (p + ".padded").c_str());
       }},
      {"read_small_deformationfield", false, field_file,
       [](const std::string& p, const ReadSize&) {
         deformationfield* f = new_deformationfield(2, 2, 2);
         read_small_deformationfield(f, p.c_str(), 1, 2, 0, 1, 0, 1, 3, 2, 2);
       }},
      {"read_short_deformationfield_with_switch", false, field_file,
       [](const std::string& p, const ReadSize& s) {
         short_deformationfield* f =
             s.wide ? new_short_deformationfield(s.wide, 1, 1) : new_short_deformationfield(3, 2, 2);
         read_short_deformationfield_with_switch(f, p.c_str(), "float", 1);
       }},
      {"read_short_deformationfield_with_switch_and_scale", false, field_file,
       [](const std::string& p, const ReadSize& s) {
         short_deformationfield* f =
             s.wide ? new_short_deformationfield(s.wide, 1, 1) : new_short_deformationfield(3, 2, 1);
         read_short_deformationfield_with_switch_and_scale(f, p.c_str(), "byte", 0, 2.0f);
       }},
      {"read_points", false,
       [](const std::string& d) { return text_file(d, "p.txt", "3\n1,2,3\n-4,5,60\n7,8,9\n"); },
       [](const std::string& p, const ReadSize&) { read_points(p.c_str()); }},
      {"read_fpoints", false,
       [](const std::string& d) { return text_file(d, "fp.txt", "2\n0.500000,1.000000,2.250000\n-3.5,4,5\n"); },
       [](const std::string& p, const ReadSize&) { read_fpoints(p.c_str()); }},
      {"read_degreepoints", false,
       [](const std::string& d) { return text_file(d, "dp.txt", "2\n1,2,3,0.500000\n4,5,6,1.250000\n"); },
       [](const std::string& p, const ReadSize&) { read_degreepoints(p.c_str()); }},
      {"read_smatrix", false,
       [](const std::string& d) {
         const std::string path = d + "/haar.txt";
         smatrix* s = determine_matrix(2, 2, 2);
         write_smatrix(s, path.c_str(), 2, 2, 2);
         free_smatrix(s);
         return path;
       },
       [](const std::string& p, const ReadSize&) {
         int X, Y, Z;
         read_smatrix(p.c_str(), &X, &Y, &Z);
       }},
      {"read_matrix", false,
       [](const std::string& d) {
         const std::string path = d + "/m.mat";
         Matrix* m;
         CreateMatrix(&m, 2, 3);
         for (int r = 0; r < 2; ++r)
           for (int c = 0; c < 3; ++c) m->data[r][c] = r + 0.25 * c;
         write_matrix(m, path.c_str());
         FreeMatrix(m);
         return path;
       },
       [](const std::string& p, const ReadSize&) { read_matrix(p.c_str()); }},
      {"read_transformation", false,
       [](const std::string& d) {
         const std::string path = d + "/t.trf";
         transformation T = new_transformation();
         for (int r = 0; r < 3; ++r) T.A->data[r][r] = 1.0 + r;
         write_transformation(path.c_str(), T);
         FreeMatrix(T.A);
         return path;
       },
       [](const std::string& p, const ReadSize&) { read_transformation(p.c_str()); }},
      {"read_transformation_fsl", false,
       [](const std::string& d) {
         return text_file(d, "t.mat", "1.5 0 0 0.25\n0 1 0 0\n0 0 1 3\n0 0 0 1\n");
       },
       [](const std::string& p, const ReadSize&) { read_transformation_fsl(p.c_str()); }},
      {"read_vectorbox", true,
       [](const std::string& d) {
         const std::string path = d + "/v.vb";
         vectorbox* vb = new_vectorbox(2, 2, 2, 3);
         vb->vec[1][0][1][2] = 4.5f;
         write_vectorbox(vb, path.c_str());
         free_vectorbox(vb);
         return path;
       },
       [](const std::string& p, const ReadSize&) {
         vectorbox* vb = new_vectorbox(2, 2, 2, 3);
         read_vectorbox(vb, p.c_str());
       }},
      {"read_new_vectorbox", true,
       [](const std::string& d) {
         const std::string path = d + "/v.vb";
         vectorbox* vb = new_vectorbox(2, 1, 2, 2);
         write_vectorbox(vb, path.c_str());
         free_vectorbox(vb);
         return path;
       },
       [](const std::string& p, const ReadSize&) { read_new_vectorbox(p.c_str()); }},
      {"read_favbox", true,
       favbox_file,
       [](const std::string& p, const ReadSize&) { read_favbox(p.c_str()); }},
      {"read_smallfavbox", true,
       favbox_file,
       [](const std::string& p, const ReadSize&) { read_smallfavbox(p.c_str()); }},
      {"read_avbox", true,
       [](const std::string& d) {
         const std::string path = d + "/a.avb";
         avbox* ab = new_avbox(2, 2, 1, 3, 2);
         ab->sizes[0] = 1;
         ab->sizes[1] = 2;
         write_avbox(ab, path.c_str());
         free_avbox(ab);
         return path;
       },
       [](const std::string& p, const ReadSize&) { read_avbox(p.c_str()); }},
      {"LoadDeformationFieldCartesianComponents3D", false, field_file,
       [](const std::string& p, const ReadSize&) {
         float *x, *y, *z;
         LoadDeformationFieldCartesianComponents3D(p.c_str(), &x, &y, &z, 3, 2, 2);
       }},
      // The whole cubefit run reads three files; every message names one of
      // them, so the directory stands for the file here.
      {"cubefit", false,
       [](const std::string& d) {
         field_file(d);
         write_file(d + "/target.img", std::string(2 * sizeof(float), '\0'));
         write_file(d + "/restrict.img", std::string(12, '\1'));
         return d;
       },
       [](const std::string& d, const ReadSize&) {
         cubefit_with({"cubefit", "-d", d + "/f.fld", "-v", d + "/target.img", "-R", d + "/restrict.img", "-o",
                       d + "/out.fld", "-r", "3", "-c", "2", "-s", "2", "-I", "2", "-V", "0"});
       }},
      // The writer reads its samples and its own scratch files, whose names
      // the messages give; no one name stands for them all.
      {"KIVPCA_ondisk", false,
       [](const std::string& d) {
         pca_dir = d;
         pca_set(d, false);
         return std::string();
       },
       [](const std::string&, const ReadSize&) {
         std::filesystem::current_path(pca_dir);
         set_pca_part_size(100000000);
         char name[32] = {};
         KIVPCA_ondisk("s", 4, 6, 0.99f, name);
       }},
      pca_reader("UsePCA_ondisk", false,
                 [](const char* set, vector* b, vector* X) { UsePCA_ondisk(set, b, X); }),
      pca_reader("UsePCA_ondisk_calculatebX", false,
                 [](const char* set, vector* b, vector* X) { UsePCA_ondisk_calculatebX(set, b, X); }),
      pca_reader("UsePCA_ondisk_splitfile", true,
                 [](const char* set, vector* b, vector* X) { UsePCA_ondisk_splitfile(set, b, X, 3, 1.0f); }),
      pca_reader("UsePCA_ondisk_calculatebX_splitfile", true,
                 [](const char* set, vector* b, vector* X) { UsePCA_ondisk_calculatebX_splitfile(set, b, X); }),
      // PCA readers: a mean, a basis row or eigenvalues too long for what the vectors leave
      {"UsePCA_ondisk, long mean", false, nullptr,
       [](const std::string& p, const ReadSize&) {
         UsePCA_ondisk(pca_set_around(p, ".AX", 0).c_str(), new_vector(1), new_vector(7 << 19));
       }},
      {"UsePCA_ondisk, long rows", false, nullptr,
       [](const std::string& p, const ReadSize&) {
         UsePCA_ondisk(pca_set_around(p, ".Phi", 1).c_str(), new_vector(3 << 20), new_vector(1));
       }},
      {"UsePCA_ondisk_calculatebX, long rows", false, nullptr,
       [](const std::string& p, const ReadSize&) {
         UsePCA_ondisk_calculatebX(pca_set_around(p, ".Phi", 1).c_str(), new_vector(3 << 20), new_vector(1));
       }},
      {"UsePCA_ondisk_calculatebX_splitfile, long rows", false, nullptr,
       [](const std::string& p, const ReadSize&) {
         set_pca_part_size(3 << 20);  // two parts of one row
         UsePCA_ondisk_calculatebX_splitfile(pca_set_around(p, ".Phi.0", 2).c_str(), new_vector(3 << 20),
                                             new_vector(2));
       }},
      {"UsePCA_ondisk_splitfile, long eigenvalues", false, nullptr,
       [](const std::string& p, const ReadSize&) {
         UsePCA_ondisk_splitfile(pca_set_around(p, ".EigenValue", 1).c_str(), new_vector(3 << 20), new_vector(1), 3,
                                 1.0f);
       }},
      // cubefit: the field's arrays while all three inputs are open, the
      // prescribed volumes while the volume file is, and a field file read
      // beside a volume file of its grid
      {"cubefit, wide field", false, nullptr,
       [](const std::string& p, const ReadSize&) {
         const std::string d = directory_of(p);
         write_file(d + "/start.fld", "");
         write_file(d + "/map", "");
         ASSERT_EQ(truncate((d + "/map").c_str(), 4 << 20), 0);
         cubefit_run(p, 1024, 1024, 4, d + "/start.fld", d + "/map");
       }},
      {"cubefit, wide volumes", false, nullptr,
       [](const std::string& p, const ReadSize&) { cubefit_run(p, 1120, 1120, 2); }},
      {"cubefit, field file", false, nullptr,
       [](const std::string& p, const ReadSize&) {
         const std::string volumes = directory_of(p) + "/volumes";
         write_file(volumes, std::string(8, '\0'));
         cubefit_run(volumes, 3, 2, 2, p);
       }},
  };
  return cases;
}

const ReaderCase& reader_case(const std::string& name) {
  for (const ReaderCase& c : reader_cases())
    if (name == c.name) return c;
  throw std::invalid_argument(name);
}

// The argument that hands a child a reader case, the size it reads with and
// the path it reads: one line each (names hold blanks, paths may too).
std::string child_argument(const std::string& reader, const ReadSize& size, const std::string& path) {
  return reader + "\n" + std::to_string(size.wide) + "\n" + std::to_string(size.spare) + "\n" + path;
}

// Run by ReaderMemory.AllocationFailureUnderAThrowingHookLeavesNoFileOpen
// with child_argument(): the reader of reader_cases() reads the path under a
// throwing fatal hook, in an address space that may grow by 32 MiB only (and
// by the size's spare bytes while the reader runs, when it says so), and the
// child prints how it ended, what it left open and what it said.
TEST(ReaderMemoryChild, ReadUnderThrowingHook) {
  const char* argument = child_test_argument();
  if (argument == nullptr)
    GTEST_SKIP() << "runs as a child of ReaderMemory.AllocationFailureUnderAThrowingHookLeavesNoFileOpen";
  std::istringstream lines(argument);
  std::string reader, wide, spare, path;
  ASSERT_TRUE(std::getline(lines, reader) && std::getline(lines, wide) && std::getline(lines, spare) &&
              std::getline(lines, path))
      << argument;
  const ReaderCase& c = reader_case(reader);
  const ReadSize size = {std::stoi(wide), std::stoll(spare)};
  limit_address_space_growth(32 << 20);
  const int before = open_descriptors();
  std::string out;
  const int status = refusal_status([&] { with_memory_to_spare(size.spare, [&] { c.read(path, size); }); }, &out);
  std::printf("status %d, descriptors left %d, said: [%s]\n", status, open_descriptors() - before, out.c_str());
}

// A reader that runs out of memory part way, its fatal hook leaving by
// throwing, closes its file, from a regular file (its length covers what the
// header announces: a hole) and from a pipe (its read-ahead grows as the
// data arrives, and its message names the reader); beside each, a good file
// through the same path reads fine.
TEST(ReaderMemory, AllocationFailureUnderAThrowingHookLeavesNoFileOpen) {
  if (!MEMORY_LIMIT_USABLE) GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
  const std::string dir = make_temp_dir();
  const std::string flagged_planes = std::string(8, '\0') + '\1' + std::string(6, '\0');
  const std::string endless(64 << 20, '\0');  // more than the child may hold
  const std::string oom = "Error : Could not allocate memory: ";
  const std::string matrix_oom =
      "Numerical Recipes run-time error...\nallocation failure in new_matrix()\n...now exiting to system...\n";
  struct Case {
    const char* reader;
    ReadSize size;
    bool pipe;
    std::string bytes;     // empty: the reader's good file
    long long length;      // a regular file is extended to this length (0: as written)
    std::string console;   // what the reader prints, before the message; %s stands for the path
    std::string message;   // on standard output
    std::string error;     // on standard error
  };
  const std::string favbox_console = "reading favbox %s: 1 1 1 268435456\nN = 0\n\n";
  const std::string good_favbox = "reading favbox %s: 2 2 2 3\nN = 2\n  2   1 \n";
  const std::string one_float = floats_to_bytes({1.0f});
  const std::vector<Case> cases = {
      // the record's 2^28 floats
      {"read_favbox", {}, false, header_bytes({1, 1, 1, 1 << 28, 0}) + flagged_planes, 35 + (4LL << 28), favbox_console,
       oom + "Falloc3d", ""},
      {"read_favbox", {}, true, header_bytes({1 << 10, 1 << 10, 1 << 10, 2, 0}) + endless, 0,
       "reading favbox %s: 1024 1024 1024 2\nN = 0\n", oom + "read_favbox", ""},
      {"read_favbox", {}, false, "", 0, good_favbox, "", ""},
      {"read_favbox", {}, true, "", 0, good_favbox, "", ""},
      // the flagged voxel's 2^28 floats, once the planes are read
      {"read_smallfavbox", {}, false, header_bytes({1, 1, 1, 1 << 28, 0}) + flagged_planes, 35 + (4LL << 28),
       favbox_console, oom + "kiv: new_favbox()", ""},
      {"read_smallfavbox", {}, true, header_bytes({1 << 10, 1 << 10, 1 << 10, 2, 0}) + endless, 0,
       "reading favbox %s: 1024 1024 1024 2\nN = 0\n", oom + "read_smallfavbox", ""},
      {"read_smallfavbox", {}, false, "", 0, good_favbox, "", ""},
      {"read_smallfavbox", {}, true, "", 0, good_favbox, "", ""},
      // a table of 2^27 attribute volumes
      {"read_avbox", {}, false, header_bytes({1, 1, 1, 1 << 27, 0}), 26 + (1LL << 27), "", oom + "kiv: read_avbox", ""},
      {"read_avbox", {}, true, header_bytes({1 << 10, 1 << 10, 1 << 10, 1, 0}) + endless, 0, "", oom + "read_avbox", ""},
      {"read_avbox", {}, false, "", 0, "", "", ""},
      {"read_avbox", {}, true, "", 0, "", "", ""},
      // a vector of 2^28 floats
      {"read_new_vectorbox", {}, false, header_bytes({1, 1, 1, 1 << 28}), 18 + (4LL << 28), "", oom + "Falloc3d", ""},
      {"read_new_vectorbox", {}, true, header_bytes({1 << 12, 1 << 12, 1 << 6, 1}) + endless, 0, "",
       oom + "read_new_vectorbox", ""},
      {"read_new_vectorbox", {}, false, "", 0, "", "", ""},
      {"read_new_vectorbox", {}, true, "", 0, "", "", ""},
      // a row of 2^24 doubles; a short file is not refused
      {"read_matrix", {}, false, floats_to_bytes({1.0f, 16777216.0f}), 0, "", "", matrix_oom},
      {"read_matrix", {}, true, floats_to_bytes({1.0f, 16777216.0f}), 0, "", "", matrix_oom},
      {"read_matrix", {}, false, "", 0, "", "", ""},
      {"read_matrix", {}, true, "", 0, "", "", ""},
      // a scratch row beside a container row that takes most of the memory
      {"read_dbox float", {6 << 20}, false, one_float, 0, "", oom + "read_dbox", ""},
      {"read_dbox float", {}, false, "", 0, "", "", ""},
      {"read_bbox", {20 << 20}, false, one_float, 0, "", oom + "read_bbox", ""},
      {"read_bbox", {}, false, "", 0, "", "", ""},
      {"read_image", {6 << 20}, false, one_float, 0, "", oom + "read_dbox", ""},
      {"read_image", {}, false, "", 0, "", "", ""},
      {"read_small_bbox", {20 << 20}, false, one_float, 0, "", oom + "read_bbox", ""},
      {"read_small_bbox", {}, false, "", 0, "", "", ""},
      {"read_small_dbox", {7 << 20}, false, one_float, 0, "", oom + "read_dbox", ""},
      {"read_small_dbox", {}, false, "", 0, "", "", ""},
      {"read_4dimage", {20 << 20}, false, one_float, 0, "", oom + "read_4dimage", ""},
      {"read_4dimage", {}, false, "", 0, "", "", ""},
      {"read_short_deformationfield_with_switch", {2 << 20}, false, one_float, 0, "reading file:%s\n",
       oom + "new_deformationfield", ""},
      {"read_short_deformationfield_with_switch", {}, false, "", 0, "reading file:%s\n2\n", "", ""},
      {"read_short_deformationfield_with_switch_and_scale", {3 << 20}, false, one_float, 0, "reading file:%s\n",
       oom + "new_deformationfield", ""},
      {"read_short_deformationfield_with_switch_and_scale", {}, false, "", 0, "reading file:%s\n", "", ""},
      // a field stream's buffer
      {"read_deformationfield", {0, 512 << 10}, false, one_float, 0, "", oom + "new_deformationfield", ""},
      {"read_deformationfield", {}, false, "", 0, "", "", ""},
      {"read_small_deformationfield", {0, 512 << 10}, false, one_float, 0, "", oom + "new_deformationfield", ""},
      {"read_small_deformationfield", {}, false, "", 0, "", "", ""},
      {"read_deformationfield_row", {0, 512 << 10}, false, one_float, 0, "", oom + "new_deformationfield", ""},
      {"read_deformationfield_row", {}, false, "", 0, "", "", ""},
      {"padwarp_files", {2048}, false, one_float, 0, "", oom + "new_deformationfield", ""},
      {"padwarp_files", {}, false, "", 0, "max df = 4.123106\n", "", ""},
      {"read_short_deformationfield_with_switch", {0, 512 << 10}, false, one_float, 0, "reading file:%s\n",
       oom + "new_deformationfield", ""},
      // the mean while the basis is open (from a pipe, as it arrives), a
      // basis row, eigenvalues; their sets beside the good ones
      {"UsePCA_ondisk, long mean", {}, false, one_float, 4LL * (7 << 19), "", oom + "operator new", ""},
      {"UsePCA_ondisk, long mean", {}, true, endless, 0, "", oom + "operator new", ""},
      {"UsePCA_ondisk", {}, false, "", 0, "", "", ""},
      {"UsePCA_ondisk, long rows", {}, false, one_float, 4LL * (3 << 20), "", oom + "operator new", ""},
      {"UsePCA_ondisk_calculatebX, long rows", {}, false, one_float, 4LL * (3 << 20), "", oom + "operator new", ""},
      {"UsePCA_ondisk_calculatebX", {}, false, "", 0, "", "", ""},
      {"UsePCA_ondisk_calculatebX_splitfile, long rows", {}, false, one_float, 4LL * (3 << 20),
       "I am reading the Phi matrix in 2 files, each file with 1 features\nfile no. 0, %s-set.Phi.0\n",
       oom + "operator new", ""},
      {"UsePCA_ondisk_splitfile, long eigenvalues", {}, false, one_float, 4LL * (3 << 20), "", oom + "operator new", ""},
      {"UsePCA_ondisk_splitfile, long eigenvalues", {}, true, endless, 0, "", oom + "operator new", ""},
      // cubefit's arrays while its inputs are open (the volumes measured, or
      // from a pipe), and its field reader's buffer
      {"cubefit, wide field", {}, false, one_float, 4LL * 1023 * 1023 * 3, "", "",
       "cannot allocate memory for the field (4194304 floats).\n"},
      {"cubefit, wide field", {}, true, one_float, 0, "", "", "cannot allocate memory for the field (4194304 floats).\n"},
      {"cubefit, wide volumes", {}, false, one_float, 4LL * 1119 * 1119, "", "",
       "cannot allocate memory for the prescribed volumes (1252161 floats).\n"},
      {"cubefit, field file", {0, 160 << 10}, false, one_float, 0, "", "", oom + "operator new"},
      {"cubefit", {}, false, "", 0, "0, 28809.597656\n1, 0.000000\n", "", ""},
      {"LoadDeformationFieldCartesianComponents3D", {0, 160 << 10}, false, one_float, 0, "", oom + "operator new", ""},
      {"LoadDeformationFieldCartesianComponents3D", {}, false, "", 0, "", "", ""},
  };
  const std::string child = "ReaderMemoryChild.ReadUnderThrowingHook";
  for (const Case& c : cases) {
    const bool good = c.bytes.empty();
    SCOPED_TRACE(std::string(c.reader) + (c.size.wide ? " wide" : "") + (c.size.spare ? " little memory" : "") +
                 (c.pipe ? " pipe" : " file") + (good ? " good" : ""));
    std::string path = dir + "/input";
    if (good) {
      path = reader_case(c.reader).make(dir);
    } else {
      write_file(path, c.bytes);
      if (c.length > 0) {
        ASSERT_EQ(truncate(path.c_str(), c.length), 0);
      }
    }
    ProcessResult r;
    if (c.pipe) {
      const std::string bytes = read_file(path), fifo = dir + "/pipe";
      {
        FifoWriter writer(fifo, bytes);
        r = run_child_test_with_memory_limit(child, child_argument(c.reader, c.size, fifo), 256LL << 20);
      }
      std::remove(fifo.c_str());
      path = fifo;
    } else {
      r = run_child_test_with_memory_limit(child, child_argument(c.reader, c.size, path), 256LL << 20);
    }
    std::string console = c.console;
    for (auto at = console.find("%s"); at != std::string::npos; at = console.find("%s", at + path.size()))
      console.replace(at, 2, path);
    const bool refused = !c.message.empty() || !c.error.empty();
    const std::string summary = "status " + std::string(refused ? "1" : "0") + ", descriptors left 0, said: [" +
                                console + c.message + "]\n";
    EXPECT_TRUE(child_test_passed(r, child)) << r.status << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(summary), std::string::npos) << summary << "\n" << r.out;
    if (!c.error.empty()) {
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
  }
  std::filesystem::remove_all(dir);
}

// Four samples of D values each, s_0.data .. s_3.data, in dir.
void write_pca_samples(const std::string& dir, int D) {
  for (int i = 0; i < 4; ++i) {
    std::vector<float> sample(static_cast<std::size_t>(D));
    for (int d = 0; d < D; ++d) sample[d] = static_cast<float>((i + 1) * (d + 2) % 7) + 0.001f * d;
    write_file(dir + "/s_" + std::to_string(i) + ".data", floats_to_bytes(sample));
  }
}

// The split PCA writer on samples of 8192 values, parts of about a third of
// the basis, with the random set number drawn from `seed`; returns the set's
// name.  Run in dir.
std::string split_pca_run(const std::string& dir, unsigned seed) {
  struct InDirectory {  // back to the working directory however the run ends
    const std::filesystem::path here = std::filesystem::current_path();
    explicit InDirectory(const std::string& d) { std::filesystem::current_path(d); }
    ~InDirectory() { std::filesystem::current_path(here); }
  } in_dir(dir);
  set_pca_part_size(8192);
  std::srand(seed);
  char name[32] = {};
  KIVPCA_ondisk_splitfile("s", 4, 8192, 0.99f, name);
  return name;
}

// A writer whose output cannot be written while an input is still open, its
// fatal hook leaving by throwing, closes that input: padwarp with the small
// field open, and the PCA writer with a part's unnormalised rows open, each
// beside the same call writing a good file.
TEST(WriterFailure, WriteFailureUnderAThrowingHookLeavesTheInputClosed) {
  const std::string dir = make_temp_dir();
  const std::string field = field_file(dir);
  write_pca_samples(dir, 8192);
  const unsigned seed = 20261216;
  // The set number the seed draws, found by a run in a directory of its own.
  const std::string drawn_dir = dir + "/drawn";
  std::filesystem::create_directory(drawn_dir);
  write_pca_samples(drawn_dir, 8192);
  std::string drawn;
  ASSERT_EQ(refusal_status([&] { drawn = split_pca_run(drawn_dir, seed); }), 0);
  const std::string full_part = std::string(drawn) + ".Phi.1";
  ASSERT_TRUE(std::filesystem::exists(drawn_dir + "/" + full_part)) << "the basis has fewer than two parts";

  struct Case {
    const char* writer;
    bool good;
    std::function<void()> run;
    std::string message;  // the end of what it says on standard output (a good run: anything)
  };
  const auto padwarp_to = [&](const std::string& output) {
    return [&field, output] {
      padwarp_plan plan;
      padwarp_make_plan(&plan, 5, 4, 2, 1, 3, 1, 2, 0, 1, 0);
      padwarp_files(&plan, field.c_str(), output.c_str());
    };
  };
  const std::vector<Case> cases = {
      {"padwarp_files", false, padwarp_to("/dev/full"), "write error in write_deformationfield(): /dev/full\n"},
      {"padwarp_files", true, padwarp_to(dir + "/padded.fld"), "max df = 4.123106\n"},
      // the second part's file leads to a device that takes no data
      {"KIVPCA_ondisk_splitfile", false,
       [&] {
         std::filesystem::create_symlink("/dev/full", dir + "/" + full_part);
         split_pca_run(dir, seed);
       },
       "file write error : " + full_part + "\n"},
      {"KIVPCA_ondisk_splitfile", true,
       [&] {
         std::filesystem::remove(dir + "/" + full_part);
         split_pca_run(dir, seed);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.writer) + (c.good ? " good" : ""));
    const int before = open_descriptors();
    std::string out;
    const int status = refusal_status(c.run, &out);
    EXPECT_EQ(open_descriptors() - before, 0);
    EXPECT_EQ(status, c.good ? 0 : 1) << out;
    ASSERT_GE(out.size(), c.message.size()) << out;
    EXPECT_EQ(out.substr(out.size() - c.message.size()), c.message) << out;
  }
  std::filesystem::remove_all(dir);
}

// The most read calls any reader above makes on its small file.
constexpr int kMostCalls = 2000;

class ReadFaults : public testing::TestWithParam<Fault> {};

TEST_P(ReadFaults, EveryReaderEndsCleanlyWhereverItsReadsFail) {
  const Fault fault = GetParam();
  const std::string dir = make_temp_dir();
  for (const ReaderCase& c : reader_cases()) {
    if (!c.make) continue;  // a case of the memory test alone
    SCOPED_TRACE(c.name);
    const std::string path = c.make(dir);
    const std::function<void()> read = [&] { c.read(path, ReadSize{}); };
    const FaultOutcome clean = run_with_fault(read, kMostCalls + 1, fault);
    ASSERT_TRUE(clean.returned && clean.status == 0) << clean.out << clean.err;
    ASSERT_FALSE(clean.fault_hit) << "more read calls than the test allows for";
    ASSERT_FALSE(clean.descriptor_left_open);
    int call = 1;
    for (; call <= kMostCalls; ++call) {
      SCOPED_TRACE("read call " + std::to_string(call));
      const FaultOutcome o = run_with_fault(read, call, fault);
      if (!o.fault_hit) break;
      ASSERT_NE(o.status, -1) << "killed by a signal\n" << o.out << o.err;
      EXPECT_FALSE(o.descriptor_left_open);
      const std::string said = o.out + o.err;
      if (o.returned) {
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(fault == Fault::EarlyEnd && !c.headed) << "returned after the fault";
      } else {
        EXPECT_EQ(o.status, 1) << said;
        EXPECT_FALSE(said.empty()) << "ended without a message";
      }
      if (fault == Fault::ReadError) {
        EXPECT_NE(said.find(path), std::string::npos) << said;
      }
    }
    EXPECT_GT(call, 1) << "the reader made no read call";
  }
}

INSTANTIATE_TEST_SUITE_P(AllReaders, ReadFaults, testing::Values(Fault::ReadError, Fault::EarlyEnd),
                         [](const testing::TestParamInfo<Fault>& info) {
                           return info.param == Fault::ReadError ? std::string("ReadError")
                                                                 : std::string("EarlyEnd");
                         });

}  // namespace
