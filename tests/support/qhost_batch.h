#pragma once

// Many qhost command lines run as the lines of a few `qhost batch` processes: the engine is
// loaded once per batch rather than once per line, and each line's exit code and output read as
// from a qhost of its own.

#include <string>
#include <vector>

struct qhost_result {
    int code = -1;
    std::string out, err;
};

// Runs each line (qhost's arguments, quoted as a shell takes them) through `program`, spread
// over `batches` batch processes run at once, with their files in the folder `dir` (made when
// missing). A line the batch did not run has code -1 and the batch's own standard error.
std::vector<qhost_result> run_qhost_lines(const std::string &program, const std::vector<std::string> &lines,
                                          const std::string &dir, int batches = 4);
