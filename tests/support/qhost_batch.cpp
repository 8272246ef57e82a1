#include "support/qhost_batch.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/files.h"
#include "support/parallel_runs.h"

std::vector<qhost_result> run_qhost_lines(const std::string &program, const std::vector<std::string> &lines,
                                          const std::string &dir, int batches)
{
    std::vector<qhost_result> results(lines.size());
    run_on_threads(
        (size_t)batches,
        [&](size_t b) {
            const std::string out = dir + "/" + std::to_string(b);
            std::filesystem::create_directories(out);
            std::string text;
            for (size_t i = b; i < lines.size(); i += (size_t)batches)
                text += lines[i] + "\n";
            std::ofstream(out + ".txt") << text;
            const std::string command = "'" + program + "' batch '" + out + ".txt' '" + out + "' >'" + out +
                                        ".listing' 2>'" + out + ".stderr'";
            const int status = std::system(command.c_str());
            std::istringstream listing(read_file(out + ".listing"));
            std::map<size_t, int> codes;
            for (size_t line, code; listing >> line >> code;)
                codes[line] = (int)code;
            size_t line = 1;
            for (size_t i = b; i < lines.size(); i += (size_t)batches, line++) {
                const auto code = codes.find(line);
                qhost_result &r = results[i];
                r.out = read_file(out + "/" + std::to_string(line) + ".out");
                r.err = read_file(out + "/" + std::to_string(line) + ".err");
                if (code != codes.end()) {
                    r.code = code->second;
                } else {
                    r.err += "(not run: qhost batch ended with status " + std::to_string(status) + ": " +
                             read_file(out + ".stderr") + ")";
                }
            }
        },
        batches);
    return results;
}
