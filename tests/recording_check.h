// Compares a recording of the real-time player with the offline render of the same song, and
// tells a fault of the player from a stall of the machine. The player's sound is right when
// every recorded frame is the rendered frame due at that place. A starved sound server or
// recorder does not change the sound, only interrupts it: silence is inserted, or frames go
// missing, and then the recording goes on with the render in order. A stale block, or any
// other sound the render does not hold there, is the player's fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace capsule {

struct RecordingCheck {
  bool aligned = false;       // the render's sound was found in the recording at all
  size_t framesCompared = 0;  // recorded frames found identical to the render, in order
  size_t faultFrames = 0;     // frames of wrong sound: the player's fault
  std::string firstFault;
  int stalls = 0;             // interruptions of otherwise correct sound: the machine's doing
  size_t stalledFrames = 0;   // silent frames inserted plus frames missing
  size_t silentFrames = 0;    // of them, silent frames inserted
  size_t missingFrames = 0;   // and frames missing
  size_t repeatedFrames = 0;  // frames heard again after a silence, less than a block back
  std::string firstStall;
};

// `recorded` and `rendered` are interleaved stereo s16. The check starts where the rendered
// frames [anchorFrame, anchorFrame + anchorFrames) first appear in the recording, and ends
// after `maxFrames` rendered frames or at the end of either.
RecordingCheck checkRecording(const std::vector<int16_t>& recorded,
                              const std::vector<int16_t>& rendered, size_t anchorFrame,
                              size_t anchorFrames, size_t maxFrames, int rate);

// One line: what was compared, and any stall or fault.
std::string describe(const RecordingCheck& check, int rate);

}  // namespace capsule
