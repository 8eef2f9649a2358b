// The clipboard: read-clipboard and write-clipboard, bound at start-up.
//
// Linux has no clipboard a console program can count on (no display, a
// terminal over SSH), so the clipboard is the process's own: it keeps the
// last text, file list or image written and gives back an independent copy
// on every read. Text is also handed to the terminal with the OSC 52
// sequence when standard output is a terminal, so that a terminal that
// honours it puts the text on the desktop's clipboard.
//
// Text reads back without carriage returns, as text from a system
// clipboard does; a file list reads back as a block of file! values.
#pragma once

#include "runtime/cell.h"

namespace vyn::clipboard {

// The clipboard's value (a copy, pushed): string!, block! of file!,
// image!, or none when it is empty.
Cell* read();
// Takes none! (empties the clipboard), string!, a block! of file! and
// string! values, or image! (one without pixels empties it); any other
// value is script invalid-arg, raised before the clipboard changes.
// Answers whether the value was taken.
bool write(Cell* value);

// Binds read-clipboard and write-clipboard; runs once at start-up.
void init();

}  // namespace vyn::clipboard
