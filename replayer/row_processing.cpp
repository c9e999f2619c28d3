#include "replayer/row_processing.h"

namespace capsule {

// Notes and effects are not read yet: the row only resets the position targets.
int32_t processRow(Song* song) {
  song->nextOrder = -1;
  song->nextRow = -1;
  return song->row;
}

}  // namespace capsule
