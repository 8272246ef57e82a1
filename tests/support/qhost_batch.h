#pragma once

// Many qhost command lines run as the lines of a few `qhost batch` processes: the engine is
// loaded and started once per batch rather than once per line. A line's exit code, output and
// picture are those of a qhost of its own, but for what an engine keeps from one command to the
// next (its host, its caches, its count of messages shown): tables of pictures and of qhost's own
// answers, not of the engine's messages.

#include <string>
#include <vector>

struct qhost_result {
    int code = -1;
    std::string out, err;
};

// Runs each line (qhost's arguments, quoted as a shell takes them) through `program` in batch
// processes of one host each (the host of a line's --profile), at most `batches` of a host and
// `batches` at once, with their files in the folder `dir` (made when missing). A line the batch
// did not run has code -1 and the batch's own standard error.
std::vector<qhost_result> run_qhost_lines(const std::string &program, const std::vector<std::string> &lines,
                                          const std::string &dir, int batches = 4);

// One qhost command line in a process of its own, after the shell commands `setup`, its output in
// files named after `stem`: where a test checks what the engine says, which a batch's engine says
// only as a host's would, or qhost's own start.
qhost_result run_qhost(const std::string &program, const std::string &line, const std::string &stem,
                       const std::string &setup = "");
