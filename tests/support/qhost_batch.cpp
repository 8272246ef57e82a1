/*
 * Runs qhost command lines either grouped into batch processes or one process each.
 * run_qhost_lines groups the lines by the host their --profile names and deals each host's lines
 * round-robin over at most `batches` jobs. It then runs the jobs on `batches` threads. Each job
 * writes its lines to a text file, runs the program's batch command with a listing file and a
 * stderr file, and reads back each line's output, error and exit code by position. run_qhost runs
 * one line through the shell and turns its wait status into an exit code.
 */
#include "support/qhost_batch.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/files.h"
#include "support/parallel_runs.h"

namespace {

// The host a line plays: the word after --profile, else the one qhost plays unless told.
std::string host_of(const std::string &line)
{
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (word == "--profile" && words >> word)
            return word;
    // A line with no --profile word, or with nothing after it, counts as after_effects.
    return "after_effects";
}

}  // namespace

std::vector<qhost_result> run_qhost_lines(const std::string &program, const std::vector<std::string> &lines,
                                          const std::string &dir, int batches)
{
    // A batch plays one host: the lines of each host go to batches of their own, at most
    // `batches` of them.
    std::map<std::string, std::vector<std::vector<size_t>>> by_host;
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string host = host_of(lines[i]);
        std::vector<std::vector<size_t>> &host_batches = by_host[host];
        const size_t k = seen[host]++;
        // For example, with batches = 2 and five lines for one host, that host's k-th line goes to
        // batch k % 2. Batch 0 gets the 1st, 3rd and 5th lines and batch 1 the 2nd and 4th.
        if (host_batches.size() < (size_t)batches)
            host_batches.emplace_back();
        host_batches[k % host_batches.size()].push_back(i);
    }
    std::vector<std::vector<size_t>> jobs;
    for (auto &[host, host_batches] : by_host)
        for (std::vector<size_t> &job : host_batches)
            jobs.push_back(std::move(job));

    // Results keep the lines' order. Jobs hold disjoint lines, so each thread writes only its own
    // entries.
    std::vector<qhost_result> results(lines.size());
    run_on_threads(
        jobs.size(),
        [&](size_t b) {
            // Each job b has its own folder dir/b and the sibling files b.txt, b.listing and
            // b.stderr.
            const std::string out = dir + "/" + std::to_string(b);
            std::filesystem::create_directories(out);
            std::string text;
            for (size_t i : jobs[b])
                text += lines[i] + "\n";
            std::ofstream(out + ".txt") << text;
            const std::string command = "'" + program + "' batch '" + out + ".txt' '" + out + "' >'" + out +
                                        ".listing' 2>'" + out + ".stderr'";
            const int status = std::system(command.c_str());
            std::istringstream listing(read_file(out + ".listing"));
            std::map<size_t, int> codes;
            // The listing is read as pairs of a 1-based line number within the batch and that
            // line's exit code.
            for (size_t line, code; listing >> line >> code;)
                codes[line] = (int)code;
            for (size_t k = 0; k < jobs[b].size(); k++) {
                qhost_result &r = results[jobs[b][k]];
                const std::string stem = out + "/" + std::to_string(k + 1);
                r.out = read_file(stem + ".out");
                r.err = read_file(stem + ".err");
                const auto code = codes.find(k + 1);
                // A line missing from the listing keeps code -1, and its error text gets the
                // batch's status and standard error appended.
                if (code != codes.end())
                    r.code = code->second;
                else
                    r.err += "(not run: qhost batch ended with status " + std::to_string(status) + ": " +
                             read_file(out + ".stderr") + ")";
            }
        },
        batches);
    return results;
}

qhost_result run_qhost(const std::string &program, const std::string &line, const std::string &stem,
                       const std::string &setup)
{
    const std::string command = setup + " '" + program + "' " + line + " >'" + stem + ".out' 2>'" + stem + ".err'";
    const int status = std::system(command.c_str());
    qhost_result r;
    // A shell ended by a signal gives 128 plus the signal number; any other non-exit status gives
    // 128.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    r.out = read_file(stem + ".out");
    r.err = read_file(stem + ".err");
    return r;
}
