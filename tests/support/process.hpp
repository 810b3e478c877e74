#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wardline::test {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct RunOptions {
    std::filesystem::path cwd{};                    // empty: the test's own
    std::optional<std::vector<std::string>> env{};  // none: inherit
    std::string input{};                            // written to standard input, then closed
};

// Runs `argv` (argv[0] a full path) and collects its standard output and error.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The installer built beside the tests.
std::string installerPath();

// A fresh temporary directory, removed when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes `content` to `relative` below the directory, making parent directories.
    std::filesystem::path write(const std::filesystem::path& relative,
                                const std::string& content) const;

  private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& file);

}  // namespace wardline::test
