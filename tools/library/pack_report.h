// What packing did, for the musician: the whole mix compared with the module's, the --report
// table and the --html page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/library/song_packer.h"

namespace capsule::tools {

// Renders the module and its packed image and compares them (compareMix's MixComparison).
// Throws PackError when either cannot be played.
MixComparison compareMix(const uint8_t* module, uint64_t size, const std::vector<uint8_t>& image);

// The --report table: each sample with its name, original and stored sizes, share of the
// image, codec and SNR (marked ! below the floor), the seam of each lossy loop, the image
// against the module, the mix when compared, and a closing line naming what missed its floor.
std::string packReport(const PackResult& result);

// The same as one self-contained HTML page (no scripts, nothing fetched): the table, each
// sample's original and decoded waveforms and their difference, and the mix's SNR over time.
std::string packReportHtml(const PackResult& result, const std::string& fileName);

}  // namespace capsule::tools
