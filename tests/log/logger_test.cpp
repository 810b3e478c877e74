#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "log/formatter.hpp"
#include "log/logger.hpp"
#include "log/quote.hpp"
#include "log/startup_format.hpp"

namespace wardline::logging {
namespace {

TEST(Formatter, LevelNameAndMessageOnly) {
    struct Case {
        int level;
        std::string message;
        std::string line;
    };
    for (const Case& c : std::vector<Case>{
             {4, "Checking connections", "[info] Checking connections\n"},
             {5, "x: y", "[debug] x: y\n"},
             {1, "boom", "[fatal] boom\n"},
             {0, "p", "[panic] p\n"},
             {2, "e", "[error] e\n"},
             {3, "w", "[warning] w\n"},
             {6, "t", "[trace] t\n"},
             {7, "n", "[unknown] n\n"},
             {-1, "n", "[unknown] n\n"},
             {4, "ends with a line feed\n", "[info] ends with a line feed\n\n"},
             {4, "", "[info] \n"},
         }) {
        Entry entry{c.level, c.message, std::chrono::system_clock::now(), {{"ignored", "field"}}};
        auto line = Formatter{}.Format(entry);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, c.line);
    }
}

class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> old_;
};

TEST(StartupForm, KeyValueLineQuotesWhatNeedsIt) {
    // 2026-12-15T15:23:42 UTC
    auto at = std::chrono::system_clock::from_time_t(1797348222);
    {
        ScopedTimeZone utc("UTC");
        Entry entry{1, "An invalid action was provided", at, {}};
        EXPECT_EQ(
            formatStartupText(entry),
            "time=\"2026-12-15T15:23:42Z\" level=fatal msg=\"An invalid action was provided\"\n");
    }
    {
        ScopedTimeZone india("<+0530>-05:30");
        Entry entry{4, "plain-text_1.2/@^+", at, {}};
        EXPECT_EQ(formatStartupText(entry),
                  "time=\"2026-12-15T20:53:42+05:30\" level=info msg=plain-text_1.2/@^+\n");
    }
    {
        ScopedTimeZone west("<-03>3");
        Entry entry{1, "say \"hi\"\n", at, {}};
        EXPECT_EQ(formatStartupText(entry),
                  "time=\"2026-12-15T12:23:42-03:00\" level=fatal msg=\"say \\\"hi\\\"\\n\"\n");
    }
}

TEST(StartupForm, TerminalShortForm) {
    Entry entry{1, "An invalid action was provided", {}, {}};
    EXPECT_EQ(
        formatStartupTerminal(entry, 3),
        "\x1b[31mFATA\x1b[0m[0003] An invalid action was provided" + std::string(14, ' ') + " \n");
    Entry info{4, std::string(50, 'x'), {}, {}};
    EXPECT_EQ(formatStartupTerminal(info, 12345),
              "\x1b[36mINFO\x1b[0m[12345] " + std::string(50, 'x') + " \n");
}

TEST(Quote, EscapesLikeTheOptionMessages) {
    EXPECT_EQ(quote("maybe"), "\"maybe\"");
    EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quote("\a\b\f\n\r\t\v\x01\x7f"), "\"\\a\\b\\f\\n\\r\\t\\v\\x01\\x7f\"");
    EXPECT_EQ(quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
    EXPECT_EQ(quote("\xe2\x80\xa8\xc2\x85"), "\"\\u2028\\u0085\"");
    EXPECT_EQ(quote("\xff\xc3"), "\"\\xff\\xc3\"");
}

TEST(Logger, FatalEndsTheProcessWithStatusOne) {
    EXPECT_EXIT(Fatal("stop here"), ::testing::ExitedWithCode(1), "stop here");
}

TEST(Logger, FailedWriteLeavesANoticeAndGoesOn) {
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    setOutput(fds[1]);
    ::testing::internal::CaptureStderr();
    Info("lost line");
    std::string err = ::testing::internal::GetCapturedStderr();
    setOutput(STDERR_FILENO);
    close(fds[1]);
    EXPECT_EQ(err, "Failed to write to log, write: broken pipe\n");
}

TEST(Logger, LinesFromManyThreadsNeverInterleave) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    setOutput(fds[1]);
    std::string collected;
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
            collected.append(buf, static_cast<std::size_t>(n));
        }
    });
    {
        std::vector<std::jthread> writers;
        for (char c = 'a'; c < 'e'; ++c) {
            writers.emplace_back([c] {
                for (int i = 0; i < 200; ++i) {
                    Info(std::string(300, c));
                }
            });
        }
    }
    setOutput(STDERR_FILENO);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    std::size_t lines = 0;
    for (std::size_t start = 0; start < collected.size(); ++lines) {
        std::size_t end = collected.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string line = collected.substr(start, end - start);
        ASSERT_GE(line.size(), 300u);
        ASSERT_LT(line.size(), 400u) << "interleaved line";
        EXPECT_EQ(line.substr(line.size() - 300), std::string(300, line.back()));
        start = end + 1;
    }
    EXPECT_EQ(lines, 800u);
}

}  // namespace
}  // namespace wardline::logging
