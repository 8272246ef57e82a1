#pragma once

// A program started with descriptor 0, 1 or 2 closed hands that number to the first file it
// opens, and then writes its output or messages into that file. corvid and kestrel call this
// first thing in main; qhost keeps a copy of its own.

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed (0 for reading, 1 and 2
// for writing), so that every later file takes a number above them. False, with errno set, when
// one of them stays closed.
bool open_closed_standard_descriptors();
