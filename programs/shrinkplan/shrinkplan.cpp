#include "programs/shrinkplan/shrinkplan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imaging/volumes/contentbox.h"
#include "imaging/volumes/internal/content_extent.h"
#include "imaging/volumes/rawvolume.h"
#include "imaging/volumes/weights.h"
#include "support/checked.h"
#include "support/fatal.h"
#include "support/input_file.h"
#include "support/number_text.h"
#include "support/output_file.h"

namespace {

constexpr const char* kCropBoxFile = "smallsize.txt";

// Up to n comma-separated integers as "%d,%d,..." reads them; a number
// beyond the int range ends the run.
int scan_ints(const char* text, int* out, int n, char option) {
  const int count = scan_int_list(text, out, n);
  if (count < 0) fatal_exit(1, stdout, "option -%c: number out of range in \"%s\"\n", option, text);
  return count;
}

// The standard atoi, without its undefined behaviour on overflow.
int scan_int(const char* text, char option) {
  int v = 0;
  scan_ints(text, &v, 1, option);
  return v;
}

// Part of the run's output batch: in place only when every file is complete.
void write_crop_box_file(const shrinkplan_settings* s, const crop_box* b) {
  std::FILE* fp = open_output(kCropBoxFile);
  if (fp == nullptr) fatal_exit(1, stdout, "cannot create %s\n", kCropBoxFile);
  bool ok = std::fprintf(fp, "%d,%d,%d\n", s->X, s->Y, s->Z) > 0;
  ok = std::fprintf(fp, "%d,%d,%d,%d,%d,%d\n", b->x0, b->x1, b->y0, b->y1, b->z0, b->z1) > 0 && ok;
  ok = close_output(fp) && ok;
  if (!ok) fatal_exit(1, stdout, "write failed: %s\n", kCropBoxFile);
}

// A headerless label volume shorter than X*Y*Z bytes is almost always a
// wrong -d: say so rather than crop a volume that is partly undefined.
// Only a regular file can be measured; a pipe that ends early leaves the
// rest of the volume 0, as the reader defines.  The file is measured before
// the volume is allocated, and the verdict reported after the reading line.
struct label_file_size {
  InputLength verdict = InputLength::Enough;
  std::int64_t size = 0, expected = 0;
};

label_file_size measure_label_file(const shrinkplan_settings* s) {
  label_file_size m;
  // A pipe is not opened twice: it would lose what the first open read.
  struct stat st;
  if (stat(s->input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return m;  // the reader reports it
  std::FILE* f = open_input(s->input.c_str());
  if (f == nullptr) return m;
  checked_volume(s->X, s->Y, s->Z, &m.expected);
  m.verdict = input_length(f, m.expected, &m.size);
  std::fclose(f);
  return m;
}

void report_label_file_size(const shrinkplan_settings* s, const label_file_size& m) {
  if (m.verdict == InputLength::ReadError) fatal_exit(1, stdout, "file read failed: %s\n", s->input.c_str());
  if (m.verdict == InputLength::Short)
    fatal_exit(1, stdout, "the label volume %s holds %lld bytes, but %d x %d x %d voxels need %lld (check -d)\n",
               s->input.c_str(), static_cast<long long>(m.size), s->X, s->Y, s->Z,
               static_cast<long long>(m.expected));
}

bool inside(const dbox* d, std::int64_t x, std::int64_t y, std::int64_t z) {
  return x >= 0 && y >= 0 && z >= 0 && x < d->x && y < d->y && z < d->z;
}

// The number of voxels equal to `label` among the 27 around (x, y, z), the
// voxel itself included; voxels outside Q do not carry the label.
int count_label_27(const dbox* Q, int x, int y, int z, float label) {
  int count = 0;
  for (int a = -1; a <= 1; ++a)
    for (int b = -1; b <= 1; ++b)
      for (int e = -1; e <= 1; ++e)
        if (inside(Q, x + e, y + b, z + a) && Q->data[z + a][y + b][x + e] == label) ++count;
  return count;
}

// The inclusive range [centre - r, centre + r] cut to [0, n - 1].
void cube_range(int centre, int r, int n, std::int64_t* lo, std::int64_t* hi) {
  *lo = std::max<std::int64_t>(static_cast<std::int64_t>(centre) - r, 0);
  *hi = std::min<std::int64_t>(static_cast<std::int64_t>(centre) + r, static_cast<std::int64_t>(n) - 1);
}

// p - low in crop coordinates.  The point may lie anywhere, also outside the
// volume: the sphere then reaches only the cubes it overlaps.  A difference
// below the int range leaves every cube farther than any radius on that axis,
// as INT_MIN does.
int crop_coordinate(int p, int low) {
  return static_cast<int>(std::max<std::int64_t>(std::int64_t{p} - low, INT_MIN));
}

}  // namespace

void showUsage(const char* name) {
  std::printf("this program generates the target volume.\n");
  std::printf("\n%s inputsegmentedimage outputtargetvolume -d X,Y,Z -p X,Y,Z -V vx,vy,vz -r radius -R atrophy_rate\n",
              name);
  std::printf("default options: X=256, Y=256 Z=196, r=10, R=.5\n");
  std::printf("\n");
}

void parse_shrinkplan_options(int argc, char** argv, shrinkplan_settings* s) {
  if (argc <= 3) {
    showUsage(argv[0]);
    fatal_exit_quiet(1);
  }
  s->input = argv[1];
  s->output = argv[2];

  int point_numbers = 0;
  int dims[3] = {s->X, s->Y, s->Z};
  // The options follow the output name, which getopt takes as the program name.
  optind = 0;
  int c;
  while ((c = getopt(argc - 2, argv + 2, "d:p:r:R:V:GW")) != -1) {
    switch (c) {
      case 'd':
        scan_ints(optarg, dims, 3, 'd');
        break;
      case 'p': {
        int p[3] = {0, 0, 0};
        point_numbers = scan_ints(optarg, p, 3, 'p');
        s->p = {p[0], p[1], p[2]};
        s->have_point = true;
        break;
      }
      case 'r':
        s->radius = scan_int(optarg, 'r');
        break;
      case 'R':
        std::sscanf(optarg, "%f", &s->rate);
        if (!std::isfinite(s->rate))
          fatal_exit(1, stdout, "option -R: the rate \"%s\" is not a finite number\n", optarg);
        break;
      case 'V':
        std::sscanf(optarg, "%f,%f,%f", &s->vx, &s->vy, &s->vz);
        break;
      case 'G':
        s->label150 = true;
        s->all_cubes = false;
        break;
      case 'W':
        s->label250 = true;
        s->all_cubes = false;
        break;
      default:
        std::printf("option error\n");
        break;
    }
  }
  if (s->label150 && s->label250) s->all_cubes = true;
  s->X = dims[0];
  s->Y = dims[1];
  s->Z = dims[2];

  if (!s->have_point) fatal_exit(1, stdout, "you need to input the point position\n");
  if (point_numbers < 3) fatal_exit(1, stdout, "the point position needs three numbers: -p x,y,z\n");
  std::int64_t voxels;
  if (s->X < 1 || s->Y < 1 || s->Z < 1 || !checked_volume(s->X, s->Y, s->Z, &voxels))
    fatal_exit(1, stdout, "invalid volume size %d,%d,%d\n", s->X, s->Y, s->Z);
}

bool find_content_box(const dbox* I, crop_box* box) {
  int lo[3], hi[3];
  if (!content_extent_dbox(I, lo, hi)) return false;
  const int n[3] = {I->x, I->y, I->z};
  int b[6];
  for (int a = 0; a < 3; ++a) {
    b[2 * a] = std::max(lo[a] - 2, 0);
    b[2 * a + 1] = std::min(hi[a] + 2, n[a] - 1);
  }
  *box = {b[0], b[1], b[2], b[3], b[4], b[5]};
  return true;
}

void crop_volume(const dbox* I, const crop_box* box, dbox* Q) {
  for (int z = 0; z < Q->z; ++z)
    for (int y = 0; y < Q->y; ++y)
      for (int x = 0; x < Q->x; ++x) Q->data[z][y][x] = I->data[z + box->z0][y + box->y0][x + box->x0];
}

void mark_tissue_cubes(const dbox* Q, dbox* T) {
  for (int z = 0; z < T->z; ++z)
    for (int y = 0; y < T->y; ++y)
      for (int x = 0; x < T->x; ++x) {
        int above = 0;
        for (int a = 0; a <= 1; ++a)
          for (int b = 0; b <= 1; ++b)
            for (int e = 0; e <= 1; ++e)
              if (Q->data[z + a][y + b][x + e] > 10.0f) ++above;
        T->data[z][y][x] = (above > 3 && Q->data[z][y][x] > 10.0f) ? 1.0f : 0.0f;
      }
}

point sphere_centre(point d) {
  auto axis = [](int v) { return static_cast<int>(static_cast<double>(v) - 0.5); };
  return {axis(d.x), axis(d.y), axis(d.z)};
}

void apply_atrophy_sphere(const dbox* Q, dbox* T, point d, const shrinkplan_settings* s) {
  const int r = s->radius;
  const point c = sphere_centre(d);
  std::int64_t z0, z1, y0, y1, x0, x1;
  // The box of r cubes on each side of d; cubes outside T are skipped.
  cube_range(d.z, r, T->z, &z0, &z1);
  cube_range(d.y, r, T->y, &y0, &y1);
  cube_range(d.x, r, T->x, &x0, &x1);
  for (std::int64_t z = z0; z <= z1; ++z)
    for (std::int64_t y = y0; y <= y1; ++y)
      for (std::int64_t x = x0; x <= x1; ++x) {
        const int xi = static_cast<int>(x), yi = static_cast<int>(y), zi = static_cast<int>(z);
        float dist = distance_3d_voxelsize({xi, yi, zi}, c, s->vx, s->vy, s->vz);
        if (!(dist < static_cast<float>(r)) || T->data[zi][yi][xi] == 0.0f) continue;
        if (s->all_cubes) {
          T->data[zi][yi][xi] = s->rate;
          continue;
        }
        if (s->label150 && count_label_27(Q, xi, yi, zi, 150.0f) > 6) T->data[zi][yi][xi] = s->rate;
        if (s->label250 && count_label_27(Q, xi, yi, zi, 250.0f) > 6) T->data[zi][yi][xi] = s->rate;
      }
}

void fill_identity_field(deformationfield* W) {
  for (int z = 0; z < W->z; ++z)
    for (int y = 0; y < W->y; ++y)
      for (int x = 0; x < W->x; ++x)
        W->data[z][y][x] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

int run_shrinkplan(int argc, char** argv) {
  shrinkplan_settings s;
  parse_shrinkplan_options(argc, argv, &s);

  const label_file_size label = measure_label_file(&s);
  dbox* I = label.verdict == InputLength::Enough ? new_dbox(s.X, s.Y, s.Z) : nullptr;
  std::printf("I am reading file %s\n", s.input.c_str());
  report_label_file_size(&s, label);
  read_dbox(I, s.input.c_str(), "byte");

  crop_box box;
  if (!find_content_box(I, &box))
    fatal_exit(1, stdout, "the label volume %s holds no non-zero voxel: nothing to crop\n", s.input.c_str());
  std::printf("new image size is %d-%d, %d-%d, %d-%d\n", box.x0, box.x1, box.y0, box.y1, box.z0, box.z1);

  // The four files replace old ones only together, once all are complete:
  // a run that fails on the way leaves every existing file as it was.
  begin_output_batch();
  write_crop_box_file(&s, &box);

  const int qx = box.x1 - box.x0 + 1, qy = box.y1 - box.y0 + 1, qz = box.z1 - box.z0 + 1;
  dbox* Q = new_dbox(qx, qy, qz);
  crop_volume(I, &box, Q);
  free_dbox(I);
  dbox* T = new_dbox(qx - 1, qy - 1, qz - 1);

  mark_tissue_cubes(Q, T);

  const point d = {crop_coordinate(s.p.x, box.x0), crop_coordinate(s.p.y, box.y0), crop_coordinate(s.p.z, box.z0)};
  std::printf("radius = %d\n", s.radius);
  apply_atrophy_sphere(Q, T, d, &s);

  deformationfield* W = new_deformationfield(qx, qy, qz);
  fill_identity_field(W);

  const std::string small_image = s.input + ".small.img";
  const std::string small_field = s.input + ".small.fld";
  std::printf("writing new image %s\n", small_image.c_str());
  write_dbox(Q, small_image.c_str(), "byte", 1);
  write_deformationfield_with_switch(W, small_field.c_str(), 1);
  std::printf("writing new target image %s\n", s.output.c_str());
  write_dbox(T, s.output.c_str(), "float", 1);
  if (!commit_output_batch()) fatal_exit(1, stdout, "cannot put the output files in place\n");
  std::printf("fine, end\n");

  free_deformationfield(W);
  free_dbox(T);
  free_dbox(Q);
  std::fflush(stdout);
  return 0;
}
