// The terminal of an interactive program: keys read one at a time with a timeout, the mode
// restored on every way out, and the signals that end a program seen as a request to stop.
#pragma once

#include <cstdint>

namespace capsule {

// Keys other than plain characters (which readKey returns as themselves).
inline constexpr int32_t kKeyNone = 0;         // no key before the timeout
inline constexpr int32_t kKeyEndOfInput = -1;  // Ctrl-D, or the input closed
inline constexpr int32_t kKeyEscape = 0x1B;
inline constexpr int32_t kKeyUp = 0x101;
inline constexpr int32_t kKeyDown = 0x102;
inline constexpr int32_t kKeyRight = 0x103;
inline constexpr int32_t kKeyLeft = 0x104;

// Catches the signals that end a program (interrupt, terminate, hang-up) so that the program
// can stop in order; when standard input is a terminal, also takes it into non-canonical,
// no-echo mode. True when keys can be read.
bool beginTerminal();

// Waits up to `timeoutMs` for a key. A lone Escape is told from an arrow key's sequence by
// the bytes that follow it at once. Returns kKeyNone on timeout or when a signal arrived.
int32_t readKey(uint32_t timeoutMs);

// True once one of the caught signals arrived.
bool stopSignalled();

// True when standard output is a terminal; its width in columns (0 when unknown).
bool outputIsTerminal();
int32_t terminalColumns();

// Restores the terminal's mode and the signals' default handling.
void endTerminal();

}  // namespace capsule
