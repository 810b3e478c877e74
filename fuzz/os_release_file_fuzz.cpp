// Fuzzes the os-release file reader: the input becomes the content of a file, which is read as
// lines (osParseFile) and as entries (osReadFile); both are checked against the format's rules
// restated plainly here.
//
// Inputs stay small, but the line limit (65,535 bytes) must be crossed too: an input that
// begins with the byte 0xFF is a recipe instead of a file. Its second byte picks a run length
// near the limit (65,529 to 65,544 bytes), its third the run's byte (any but a line feed), and
// the run is put into the rest of the input at the offset the fourth byte picks.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "host/os_release.hpp"
#include "host/os_release_line.hpp"

namespace {

using wardline::fuzz::check;

// The file the reader is given: an anonymous file in memory, opened again by its name under
// /proc, so that each input costs no disk writes.
struct ScratchFile {
    int fd = -1;
    std::string path;
};

const ScratchFile& scratchFile() {
    static const ScratchFile file = [] {
        int fd = ::memfd_create("os-release", MFD_CLOEXEC);
        check(fd >= 0, "an in-memory file can be made");
        return ScratchFile{fd, "/proc/self/fd/" + std::to_string(fd)};
    }();
    return file;
}

void writeWhole(const ScratchFile& file, std::string_view content) {
    check(::ftruncate(file.fd, 0) == 0, "the scratch file empties");
    off_t at = 0;
    while (!content.empty()) {
        ssize_t n = ::pwrite(file.fd, content.data(), content.size(), at);
        check(n > 0, "the scratch file takes the content");
        content.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
}

std::string contentOf(std::string_view input) {
    if (input.size() < 4 || static_cast<unsigned char>(input[0]) != 0xFF) {
        return std::string(input);
    }
    auto pick = [&](std::size_t k) { return static_cast<unsigned char>(input[k]); };
    const std::size_t run = wardline::kOsReleaseLineLimit - 6 + pick(1) % 16;
    std::string rest(input.substr(4));
    const std::size_t at = pick(3) % (rest.size() + 1);
    // A run of line feeds would only make many empty lines, which small inputs cover cheaper.
    const char fill = pick(2) == '\n' ? 'x' : static_cast<char>(pick(2));
    rest.insert(at, std::string(run, fill));
    return rest;
}

struct Expected {
    bool tooLong = false;
    std::vector<std::string> lines;
};

// The lines of `content`: split at each line feed, one carriage return before it dropped; text
// after the last line feed is a line too, less one trailing carriage return. A line holding
// more than the limit before its line feed, a carriage return included, fails the file.
Expected linesOf(std::string_view content) {
    Expected e;
    while (!content.empty()) {
        std::size_t feed = content.find('\n');
        std::string_view line = content.substr(0, feed);
        if (line.size() > wardline::kOsReleaseLineLimit) {
            e.tooLong = true;
            return e;
        }
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        e.lines.emplace_back(line);
        if (feed == std::string_view::npos) {
            break;
        }
        content.remove_prefix(feed + 1);
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content = contentOf(wardline::fuzz::asText(data, size));
    const ScratchFile& scratch = scratchFile();
    writeWhole(scratch, content);
    const std::string& file = scratch.path;
    const Expected expected = linesOf(content);

    auto lines = wardline::osParseFile(file);
    auto entries = wardline::osReadFile(file);
    if (expected.tooLong) {
        check(!lines, "a line over the limit fails the reading");
        check(lines.error().message.find("line longer than") != std::string::npos,
              "the failure says the line is too long", lines.error().message);
        check(!entries, "a line over the limit fails the whole file");
        return 0;
    }
    check(lines.has_value(), "a file within the limit is read", lines ? "" : lines.error().message);
    check(*lines == expected.lines, "the lines are the content split at line feeds");
    check(entries.has_value(), "a readable file gives its entries");

    // The entries: each line that parses, in order, the last of a key winning.
    wardline::OsReleaseMap map;
    for (const std::string& line : expected.lines) {
        if (auto entry = wardline::osParseLine(line)) {
            map[entry->first] = entry->second;
        }
    }
    check(*entries == map, "the entries are the parsed lines, the last of a key winning");
    return 0;
}
