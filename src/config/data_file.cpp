#include "config/data_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/system_error.hpp"

namespace wardline {
namespace {

Error fileError(const char* op, const std::string& file, int err) {
    return Error{std::string(op) + " " + file + ": " + systemErrorText(err)};
}

}  // namespace

Result<std::string> readWholeFile(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return std::unexpected(fileError("stat", file, errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return std::unexpected(fileError("read", file, EISDIR));
    }
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(fileError("open", file, errno));
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int err = errno;
            ::close(fd);
            return std::unexpected(fileError("read", file, err));
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

Result<std::string> findDataFile(std::string_view path, std::string_view filename) {
    if (auto here = readWholeFile(std::string(filename))) {
        return here;
    }
    std::string second(path);
    if (!second.empty() && second.back() != '/') {
        second.push_back('/');
    }
    second.append(filename);
    return readWholeFile(second);
}

}  // namespace wardline
