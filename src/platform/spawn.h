#pragma once

// Starting another program without a shell: the program and its arguments are passed as a vector,
// never as a command line, and the caller does not wait for it.

// Starts `program` (an absolute path, or a name looked up in PATH when search_path is set) with
// argv (argv[0] first, null-terminated) in working_dir (null: the current directory; a relative
// folder is taken from this process's working folder as platform/program_path.h names it, and
// the child's $PWD names it). The child is reaped in the background. 0 on success, else an
// errno code.
int spawn_detached(const char *program, const char *const argv[], const char *working_dir,
                   int search_path);

// Opens a document or web address with the desktop's opener ("xdg-open"). 0, or an errno code.
int open_with_desktop(const char *path_or_address, const char *working_dir);
