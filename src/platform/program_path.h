#pragma once

// Paths as the user named them. A shell keeps the working folder it was told in $PWD, a linked
// folder staying the link, while the kernel knows only the physical folder: a program started
// as ./qhost from inside a bin/ that links to a folder elsewhere finds its install only through
// $PWD. The engine, corvid and kestrel (which builds this unit into its own program) find
// their install through these; qhost, which sees only the host interface, keeps a small copy of
// the same rule.

#include <filesystem>

// The working folder: $PWD when it is an absolute path without "." or ".." parts and names the
// same folder as "." (same device and inode), as a shell keeps it; else the physical working
// folder; empty when neither is known.
std::filesystem::path working_folder();

// A path made absolute against working_folder() and normalised without asking the kernel, so
// that ".." after a linked folder goes back to the folder holding the link. Empty for a
// relative path when the working folder is unknown.
std::filesystem::path lexically_absolute(const std::filesystem::path &p);

// The file a path names with its own symbolic links followed (a link to a program placed in
// another bin/ leads to the install the program belongs to), the links of its folders kept.
// Empty on a loop or a link that cannot be read.
std::filesystem::path follow_own_links(std::filesystem::path p);

// The path this process was started by, made absolute as above and its own links followed:
// `argv0` when it holds a slash, else the first executable regular file of that name in PATH
// (an empty entry being the working folder), as a shell finds it. Empty unless it leads to the
// program running (/proc/self/exe).
std::filesystem::path invoked_program_path(const char *argv0);
