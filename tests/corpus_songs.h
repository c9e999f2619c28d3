// The corpus of real songs (Debian's heroes-sound-tracks, when installed): the modules, and their
// images as capsule-pack packs them at its defaults. ctest packs them once per build tree before
// any test that reads them (tests/pack_corpus.sh, the `corpus` fixture); a test program run by
// hand packs what it needs itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace capsule::corpus {

inline const std::filesystem::path kModules = "/usr/share/games/heroes/mod";

bool installed();
// The songs' names (file names without ".xm"), sorted.
std::vector<std::string> names();
std::vector<uint8_t> module(const std::string& name);
std::vector<uint8_t> packedImage(const std::string& name);

}  // namespace capsule::corpus
