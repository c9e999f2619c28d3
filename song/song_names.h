// The names an XM module carries, made readable: its bytes are in the DOS code page the format
// was made in, blank- or zero-padded. A name becomes UTF-8 with control bytes as blanks and the
// trailing blanks removed.
#pragma once

#include "song/song.h"
#include "song/xm_reader.h"

namespace capsule {

// The module's names in one block from allocZeroed (releaseSong frees it with the song), or
// null when memory runs out.
SongNames* makeSongNames(const XmModule& module);

// One name, as makeSongNames gives it.
std::string readableName(const std::string& stored);

}  // namespace capsule
