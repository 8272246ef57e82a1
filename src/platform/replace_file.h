#pragma once

// Writing a whole file so that readers see either the old bytes or the new ones: the bytes go to
// a fresh temporary file beside it, "<path>.tmpXXXXXX" (six letters or digits, created owner
// read/write only), which then replaces the path by rename. Where the file system allows, the
// temporary file is written without a name and named just before the rename, so that a writer
// killed while it writes leaves nothing behind; elsewhere, and in that last moment, a killed writer
// leaves its temporary file, which remove_replace_file_temporaries clears. A symbolic link at the
// path is replaced itself; the file it points to is never touched.

#include <string>

// 0, or the errno of the failing step (the temporary file is then removed).
int replace_file(const char *path, const std::string &bytes);

// Whether `name` (a file name without folder) is one of replace_file's temporary files for the
// file named `target_name`.
bool is_replace_file_temporary(const std::string &name, const std::string &target_name);

// Removes replace_file's temporary files for `path`. Only for a caller that knows no write of
// that file is under way: one holding a lock every writer of it holds across its temporary's
// life.
void remove_replace_file_temporaries(const char *path);
