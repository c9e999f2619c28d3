/*
 * Finds the corpus modules on disk and hands them out by file stem, raw or as packed song images.
 * An image already packed on disk is preferred; otherwise the module is read and packed in memory
 * with default options.
 */
#include "tests/corpus_songs.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tools/library/song_packer.h"

namespace capsule::corpus {

namespace {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

bool installed() { return std::filesystem::exists(kModules); }

std::vector<std::string> names() {
  std::vector<std::string> out;
  std::error_code error;
  // With the error code, a missing directory yields no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(kModules, error))
    if (entry.path().extension() == ".xm") out.push_back(entry.path().stem().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint8_t> module(const std::string& name) { return slurp(kModules / (name + ".xm")); }

std::vector<uint8_t> packedImage(const std::string& name) {
  const std::filesystem::path packed = std::filesystem::path(CAPSULE_CORPUS_IMAGES) / (name + ".img");
  if (std::filesystem::exists(packed)) return slurp(packed);
  const std::vector<uint8_t> xm = module(name);
  return tools::packXm(tools::readXm(xm.data(), xm.size()), tools::PackOptions{}).image;
}

}  // namespace capsule::corpus
