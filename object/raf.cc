/*
 * Creates or opens the object file and packs records into its blocks, returning the byte address
 * of each. create or open must run before write_objects, which takes its block length from the
 * file and its object count from num_objects.
 */
#include "object/raf.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "storage/block_file.h"
#include "storage/fatal.h"
#include "storage/text_file.h"

RAF::~RAF() {
  delete file;
  file = nullptr;
}

void RAF::add_suffix(std::string& name) { name += ".raf"; }

void RAF::create(const std::string& name, int32_t blocklength, Cache* cache) {
  std::string path = name;
  add_suffix(path);
  std::error_code ec;
  // A file that does not exist is no error for remove, so ec is set only when an existing one
  // could not be deleted.
  std::filesystem::remove(path, ec);
  if (ec) fatal("RAF::create - could not remove %s: %s\n", path.c_str(),
                ec.message().c_str());
  file = new BlockFile(path, blocklength);
  this->cache = cache;
}

void RAF::open(const std::string& name, Cache* cache, FileAccess access) {
  std::string path = name;
  add_suffix(path);
  if (!path_exists(path)) fatal("RAF file %s does not exist\n", path.c_str());
  // An existing file keeps its stored block length; 4096 is not used.
  file = new BlockFile(path, 4096, access);
  this->cache = cache;
}

std::vector<int32_t> RAF::write_objects(Object* const* objects,
                                        const int32_t* order) {
  const int32_t blocklength = file->get_blocklength();
  const int32_t n = num_objects > 0 ? num_objects : 0;
  // Checked up front: such a record would make the loop below append empty
  // blocks for ever.
  for (int32_t i = 0; i < n; i++) {
    int32_t size = objects[order[i]]->get_size();
    // Same test as in the packing loop with used = 0, so each record that passes fits an empty
    // block.
    if (size >= blocklength)
      fatal("RAF::write_objects - record of %d bytes does not fit a block of "
            "%d bytes\n",
            size, blocklength);
  }

  std::vector<int32_t> addr(n);
  std::vector<char> buf(blocklength);
  int32_t i = 0;
  while (i < n) {
    memset(buf.data(), 0, buf.size());
    int32_t used = 0;
    // Taken before the append, so the current block count is the index of the block being filled.
    const int64_t base =
        static_cast<int64_t>(file->get_num_of_blocks()) * blocklength;
    while (i < n) {
      const Object* o = objects[order[i]];
      const int32_t size = o->get_size();
      // With 1024-byte blocks and 128-byte records, seven take 896 bytes; the eighth would end
      // exactly at 1024, so it starts the next block.
      if (used + size >= blocklength) break;  // never end at the block end
      if (base + used > INT32_MAX)
        fatal("RAF::write_objects - object address beyond 2^31 bytes\n");
      addr[i] = static_cast<int32_t>(base + used);
      o->write_to_buffer(buf.data() + used);
      used += size;
      i++;
    }
    file->append_block(buf.data());
  }
  return addr;
}
