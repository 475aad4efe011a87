#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "forest/quorin.h"
#include "forest/quorin_tree.h"
#include "storage/platform.h"
#include "storage/text_file.h"
#include "storage/text_stream.h"
#include "storage/utils.h"

// Parameter file "para" (text):
//   <dataset path>
//   B = <int>, n = <int>, d = <int>, t = <int>, ratio = <int>, l = <int>
//     (one line each)
//   per function (i, j), i < l, j < m in that order: a line of its d
//   coefficients ("%f", then " %f" each), a line with its offset ("%f")
// m, f, u, keywords, U and w are derived again by the reader.

namespace {

// Reads one line (without its line end) into `line`; false at the end of
// the file.
bool read_line(FILE* fp, std::string* line) {
  line->clear();
  int c;
  while ((c = getc(fp)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
  return c != EOF || !line->empty();
}

// "<name> = <int>", blanks around '=' optional, as the scanf format
// "<name> = %d" reads it, with nothing else on the line.
bool parse_count(const std::string& line, const char* name, int32_t* v) {
  const size_t len = strlen(name);
  if (line.compare(0, len, name) != 0) return false;
  const char* p = line.c_str() + len;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  if (*p++ != '=') return false;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  if (*p != '-' && *p != '+' && !isdigit(static_cast<unsigned char>(*p)))
    return false;
  char* end = nullptr;
  errno = 0;
  const long long value = strtoll(p, &end, 10);
  if (errno != 0 || end == p || value < INT32_MIN || value > INT32_MAX)
    return false;
  while (isspace(static_cast<unsigned char>(*end))) end++;
  if (*end != '\0') return false;
  *v = static_cast<int32_t>(value);
  return true;
}

// Exactly `count` finite numbers separated by blanks, read as "%f" reads.
bool parse_floats(const std::string& line, int count, float* out) {
  const char* p = line.c_str();
  for (int i = 0; i < count; i++) {
    char* end = nullptr;
    const float v = strtof(p, &end);
    if (end == p || !std::isfinite(v)) return false;
    out[i] = v;
    p = end;
  }
  while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) p++;
  return *p == '\0';
}

}  // namespace

void Quorin::tree_file_name(int i, std::string& name) {
  name = forest_folder + itoa_text(i);
}

bool Quorin::write_para(const std::string& path) {
  // Looked at, not opened: opening a named pipe would wait for a writer.
  if (path_exists(path)) {
    printf("Forest exists. ");
    return true;
  }
  if (a == nullptr) {
    printf("Quorin::write_para - no hash functions; init has not run\n");
    return true;
  }
  TextOutput out;
  if (const int err = out.create(path); err != 0) {
    printf("I could not create %s: %s.\n", path.c_str(), strerror(err));
    printf("Perhaps no such folder %s?\n", forest_folder.c_str());
    return true;
  }
  FILE* fp = out.file();
  fprintf(fp, "%s\n", dataset_path.c_str());
  fprintf(fp, "B = %d\n", B);
  fprintf(fp, "n = %d\n", n);
  fprintf(fp, "d = %d\n", d);
  fprintf(fp, "t = %d\n", t);
  fprintf(fp, "ratio = %d\n", ratio);
  fprintf(fp, "l = %d\n", l);
  for (int i = 0; i < l; i++) {
    for (int j = 0; j < m; j++) {
      float* coefficients;
      float offset;
      get_hash_function(i, j, &coefficients, &offset);
      for (int k = 0; k < d; k++)
        fprintf(fp, k == 0 ? "%f" : " %f", static_cast<double>(coefficients[k]));
      fprintf(fp, "\n");
      fprintf(fp, "%f\n", static_cast<double>(offset));
    }
  }
  if (const int err = out.finish(); err != 0) {
    printf("Quorin::write_para - could not write %s: %s\n", path.c_str(),
           strerror(err));
    return true;
  }
  return false;
}

void Quorin::clear_parameters() {
  t = d = n = B = ratio = f = keywords = l = m = u = -1;
  U = w = -1.0f;
  a.reset();
  b.reset();
}

bool Quorin::read_para(const std::string& path) {
  close_forest();
  clear_parameters();
  TextStream in;
  if (!in.open(path, "Quorin::read_para")) {
    printf("Could not open %s: %s.\n", path.c_str(),
           open_fault_reason(in.opened()).c_str());
    return true;
  }
  FILE* fp = in.file();
  std::string line;
  int line_number = 1;
  // A failure past this point reports the line (unless `what` is null, the
  // message printed already) and leaves no parameters.
  auto fail = [&](const char* what) {
    if (what != nullptr)
      printf("Quorin::read_para - line %d of %s: %s\n", line_number,
             path.c_str(), what);
    in.close();
    clear_parameters();
    return true;
  };
  if (!read_line(fp, &line)) return fail("no dataset path");
  dataset_path = line;
  dataset_name = get_file_name(dataset_path);
  const struct {
    const char* name;
    int32_t* field;
  } counts[] = {{"B", &B}, {"n", &n}, {"d", &d},
                {"t", &t}, {"ratio", &ratio}, {"l", &l}};
  for (const auto& c : counts) {
    line_number++;
    if (!read_line(fp, &line) || !parse_count(line, c.name, c.field)) {
      const std::string want = std::string("expected \"") + c.name + " = <integer>\"";
      return fail(want.c_str());
    }
  }
  m = 1;  // checked below, once derived
  if (check_sizes("Quorin::read_para")) return fail(nullptr);
  derive_f_and_m();
  if (check_sizes("Quorin::read_para")) return fail(nullptr);
  if (!allocate_hash_functions()) return fail("no memory for the hash functions");
  for (int k = 0; k < l * m; k++) {
    line_number++;
    if (!read_line(fp, &line) || !parse_floats(line, d, &a[static_cast<size_t>(k) * d]))
      return fail("expected the coefficients of a hash function");
    line_number++;
    if (!read_line(fp, &line) || !parse_floats(line, 1, &b[k]))
      return fail("expected the offset of a hash function");
  }
  derive_u_keywords_U();
  if (u > 30) {
    printf("Quorin::read_para - %s gives u = %d, above 30\n", path.c_str(), u);
    return fail(nullptr);
  }
  in.close();
  return false;
}

bool Quorin::restore(const std::string& folder) {
  close_forest();
  // An empty folder would become the file system's root.
  if (folder.empty()) {
    printf("Quorin::restore - no folder given\n");
    return true;
  }
  forest_folder = folder;
  if (forest_folder.back() != '/' && forest_folder.back() != '\\')
    forest_folder += '/';
  std::string fname = forest_folder + "para";
  if (read_para(fname)) return true;
  forest = new Quorintree*[l]();
  forest_size_ = l;
  for (int i = 0; i < l; i++) {
    tree_file_name(i, fname);
    forest[i] = new Quorintree();
    forest[i]->init_restore(fname, nullptr);
    // The queries copy keys of keywords words and points of d values.
    if (forest[i]->keysize != keywords || forest[i]->d != d) {
      printf("Quorin::restore - tree %d has keysize %d and d %d, the forest "
             "%d and %d\n",
             i, forest[i]->keysize, forest[i]->d, keywords, d);
      close_forest();
      return true;
    }
  }
  return false;
}
