// Files a program has not finished writing, removed should a signal (interrupt, terminate,
// hang-up) end it first: no partial output is left behind.
#pragma once

namespace capsule {

// Marks `path` to be removed if such a signal ends the program. False when too many files are
// marked at once (then it is not).
bool removeIfSignalled(const char* path);

// Unmarks `path`: it was finished, or removed by the program itself.
void keepIfSignalled(const char* path);

}  // namespace capsule
