// SPDX-License-Identifier: MIT
// Output written by many threads at once, in-process: every line reaches the console and
// each file whole, once, in the order its thread wrote it, whether the writer takes the
// buffers or full buffers are written out by their threads; lines written before the
// files opened are in them; the writer writes without being asked; floods are limited in
// rate while every line is counted. Run under
// ThreadSanitizer, this is also the check that nothing is shared unguarded.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <standin/host.h>

#include "output/output.h"

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 6;
constexpr int kLines = 2000;  // per thread, each with a log, a monitor and a capture line
constexpr int kEarly = 20;    // of them before the files open
constexpr int kAgain = 50;    // the same line, halfway, to be folded
const std::string kGbk = "\xb5\xe7";

std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The line without its leading "YYYY-MM-DD HH:MM:SS.mmm "; empty when it has none.
std::string_view after_time(std::string_view l) {
  if (l.size() < 24 || l[4] != '-' || l[10] != ' ' || l[13] != ':' || l[19] != '.' || l[23] != ' ')
    return {};
  return l.substr(24);
}

std::string chan(int k) { return "chan=" + std::to_string(k) + " "; }

// The lines of thread k (channel k): those that name its channel, and its announcements.
std::vector<std::string> of_thread(const std::vector<std::string> &lines, int k) {
  std::vector<std::string> out;
  for (const std::string &l : lines) {
    std::string_view rest = after_time(l);
    if (rest.empty()) {
      if (l.starts_with("thread " + std::to_string(k) + " ")) out.push_back(l);
      continue;
    }
    const size_t at = rest.find("chan=");
    if (at != std::string_view::npos && rest.substr(at).starts_with(chan(k)))
      out.emplace_back(rest);
  }
  return out;
}

standin::MonitorRecord record(int k, int i) {
  return {k,
          standin::Direction::rx,
          "raw " + kGbk + std::to_string(i),
          "mon " + std::to_string(i),
          {static_cast<uint8_t>(k), static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}};
}

std::string monitor_text(int k, int i, bool raw) {
  standin::MonitorRecord r = record(k, i);
  return std::string(
      after_time(zelhost::monitor_line({}, k, r.dir, r.frame, raw ? r.raw_desc : r.desc)));
}

std::string log_text(int k, const std::string &text) { return "info    " + chan(k) + text; }

// What thread k writes: line i as the host's own (even i) or as the driver's (odd i,
// also in the raw file), its monitor line, the bytes of i on the line, and every 100th
// an announcement.
void write_lines(zelhost::Output &out, int k, int from, int to) {
  for (int i = from; i < to; ++i) {
    if (i == kLines / 2)
      for (int n = 0; n < kAgain; ++n) out.log(spdlog::level::info, k, "again");
    const std::string text = "line " + std::to_string(i);
    if (i % 2 == 0)
      out.log(spdlog::level::info, k, text);
    else
      out.driver_log({standin::Level::info, kGbk + std::to_string(i), text}, k);
    out.monitor(record(k, i));
    const uint8_t bytes[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0};
    out.line(k, i % 2 == 1, bytes, sizeof bytes);
    if (i % 100 == 0) out.announce("thread " + std::to_string(k) + " at " + std::to_string(i));
  }
}

// Standard output into a file while it lives.
class ConsoleToFile {
 public:
  explicit ConsoleToFile(const fs::path &path) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~ConsoleToFile() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  ConsoleToFile(const ConsoleToFile &) = delete;
  ConsoleToFile &operator=(const ConsoleToFile &) = delete;

 private:
  int saved_ = -1;
};

class OutputThreads : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    dir_ = fs::path(::testing::TempDir()) /
           ("zelhost-output-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    options_.log_file = (dir_ / "log.txt").string();
    options_.monitor_file = (dir_ / "monitor.txt").string();
    options_.raw_gbk_file = (dir_ / "raw.txt").string();
    options_.pcap_file = (dir_ / "line.pcap").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  zelhost::OutputOptions options_;
};

// The default buffers, and buffers so small that their threads write them out all the time.
TEST_P(OutputThreads, EveryLineArrivesWholeOnceAndInItsThreadsOrder) {
  {
    ConsoleToFile console(dir_ / "console.txt");
    zelhost::Output out(GetParam());
    out.start(options_);
    std::latch early(kThreads), opened(1);
    std::vector<std::thread> threads;
    for (int k = 1; k <= kThreads; ++k)
      threads.emplace_back([&, k] {
        write_lines(out, k, 0, kEarly);
        early.count_down();
        opened.wait();
        write_lines(out, k, kEarly, kLines);
      });
    early.wait();
    std::string error;
    const bool files = out.open_files(error);
    opened.count_down();
    for (std::thread &t : threads) t.join();
    ASSERT_TRUE(files) << error;
    out.announce("the last line");
  }  // the Output writes out what is left as it goes

  const auto console = lines_of(read_file(dir_ / "console.txt"));
  const auto log = lines_of(read_file(dir_ / "log.txt"));
  const auto monitor = lines_of(read_file(dir_ / "monitor.txt"));
  const auto raw = lines_of(read_file(dir_ / "raw.txt"));
  // The console holds the log lines, the monitor lines and the announcements, as written
  // to their files.
  std::vector<std::string> console_log, console_monitor;
  for (const std::string &l : console) {
    std::string_view rest = after_time(l);
    if (rest.empty())
      ASSERT_TRUE(l.starts_with("thread ") || l == "the last line") << l;
    else
      (rest.starts_with("info ") ? console_log : console_monitor).push_back(l);
  }
  ASSERT_FALSE(console.empty());
  EXPECT_EQ(console.back(), "the last line");
  EXPECT_EQ(console_log, log);
  EXPECT_EQ(console_monitor, monitor);

  const std::string halfway = "line " + std::to_string(kLines / 2);
  for (int k = 1; k <= kThreads; ++k) {
    SCOPED_TRACE("thread " + std::to_string(k));
    std::vector<std::string> expected, expected_raw;
    for (int i = 0; i < kLines; ++i) {
      expected.push_back(log_text(k, "line " + std::to_string(i)));
      if (i % 2 == 1) expected_raw.push_back("info " + chan(k) + kGbk + std::to_string(i));
      expected.push_back(monitor_text(k, i, false));
      expected_raw.push_back(monitor_text(k, i, true));
      if (i % 100 == 0)
        expected.push_back("thread " + std::to_string(k) + " at " + std::to_string(i));
    }
    // The repeats of "again" are folded in their place, before the line halfway: however
    // the window fell, each repeat is written or counted in a summary once.
    const std::string summary = log_text(k, "the last line repeated ");
    auto folding = [&](const std::string &l) {
      return l == log_text(k, "again") || l.starts_with(summary);
    };
    const std::vector<std::string> logged = of_thread(log, k);
    const auto first = std::find(logged.begin(), logged.end(), log_text(k, "again"));
    const auto last = std::find(first, logged.end(), log_text(k, halfway));
    ASSERT_NE(last, logged.end());
    ASSERT_NE(first, logged.begin());
    EXPECT_EQ(*std::prev(first), log_text(k, "line " + std::to_string(kLines / 2 - 1)));
    uint64_t again = 0;
    for (auto l = first; l != last; ++l) {
      ASSERT_TRUE(folding(*l)) << *l;
      again += l->starts_with(summary) ? std::stoull(l->substr(summary.size())) : 1;
    }
    EXPECT_EQ(again, static_cast<uint64_t>(kAgain));
    std::vector<std::string> seen = of_thread(console, k);
    std::erase_if(seen, folding);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(of_thread(raw, k), expected_raw);
  }

  // The line capture records once it is open: per channel, the bytes of every line since
  // then, in order, each in its direction.
  const std::string pcap = read_file(dir_ / "line.pcap");
  std::map<int, std::vector<int>> captured;
  ASSERT_GE(pcap.size(), 24u);
  for (size_t at = 24; at < pcap.size();) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(pcap.at(at + i)); };
    const uint32_t size =
        byte(8) | byte(9) << 8 | byte(10) << 16 | static_cast<uint32_t>(byte(11)) << 24;
    ASSERT_EQ(size, 12u);
    ASSERT_EQ(pcap.substr(at + 16, 2), "KZ");
    const int k = byte(23);
    const int i = byte(24) | byte(25) << 8;
    EXPECT_EQ(byte(19), i % 2) << "direction of line " << i;
    captured[k].push_back(i);
    at += 16 + size;
  }
  for (int k = 1; k <= kThreads; ++k) {
    ASSERT_EQ(captured[k].size(), static_cast<size_t>(kLines - kEarly)) << "channel " << k;
    for (int i = kEarly; i < kLines; ++i) ASSERT_EQ(captured[k][i - kEarly], i) << "channel " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Buffers, OutputThreads,
                         ::testing::Values(zelhost::Output::kBufferBytes, size_t{1024}),
                         [](const ::testing::TestParamInfo<size_t> &p) {
                           return p.param == zelhost::Output::kBufferBytes ? "default" : "small";
                         });

// Nobody drains: the writer takes a thread's line and writes it on its own.
TEST_P(OutputThreads, TheWriterWritesWithoutBeingAsked) {
  ConsoleToFile console(dir_ / "console.txt");
  zelhost::Output out(GetParam());
  out.start(options_);
  std::string error;
  ASSERT_TRUE(out.open_files(error)) << error;
  std::thread([&] { out.log(spdlog::level::info, 3, "on its own"); }).join();
  bool seen = false;
  for (int i = 0; i < 1000 && !seen; ++i) {
    seen = read_file(dir_ / "log.txt").find(log_text(3, "on its own")) != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
}

// Floods on every thread's channel once the rates are limited: the lines of the station's
// life and those given before are all written; of the flood's two kinds, the burst and
// what the rate adds while it lasts, the rest summed up; and the counts see every line.
TEST_P(OutputThreads, FloodsAreLimitedByChannelAndKindAndEveryLineCounted) {
  constexpr int kFlood = 3000;  // lines of each kind, each different
  options_.rate = {.rate = 10, .burst = 20};
  const auto start = std::chrono::steady_clock::now();
  {
    ConsoleToFile console(dir_ / "console.txt");
    zelhost::Output out(GetParam());
    out.start(options_);
    std::string error;
    ASSERT_TRUE(out.open_files(error)) << error;
    for (int k = 1; k <= kThreads; ++k)
      for (int i = 0; i < 50; ++i)
        out.log(spdlog::level::warn, k, "at start-up " + std::to_string(i));
    out.limit_rates(true);
    std::vector<std::thread> threads;
    for (int k = 1; k <= kThreads; ++k)
      threads.emplace_back([&, k] {
        for (int i = 0; i < kFlood; ++i) {
          out.log(spdlog::level::warn, k, "refused " + std::to_string(i));
          out.driver_log({standin::Level::error, "raw", "driver " + std::to_string(i), "fmt %d"},
                         k);
          if (i % 100 == 0) out.life(spdlog::level::info, k, "status " + std::to_string(i));
        }
      });
    for (std::thread &t : threads) t.join();
    const zelhost::LogCounts c = out.log_counts();
    const uint64_t given = kThreads * (50 + 2 * kFlood + kFlood / 100);
    EXPECT_EQ(c.lines, given);
    EXPECT_EQ(c.warnings, static_cast<uint64_t>(kThreads * (50 + kFlood)));
    EXPECT_EQ(c.errors, static_cast<uint64_t>(kThreads * kFlood));
    out.flush_folds();
    EXPECT_GT(out.log_counts().suppressed, 0u);
    EXPECT_EQ(out.log_counts().folded, 0u);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string log = read_file(dir_ / "log.txt");
  const std::regex summary("suppressed ([0-9]+) lines? of the kind \"([^\"]*)\"");
  for (int k = 1; k <= kThreads; ++k) {
    SCOPED_TRACE("thread " + std::to_string(k));
    const std::vector<std::string> lines = of_thread(lines_of(log), k);
    std::map<std::string, uint64_t> written, left_out;
    size_t early = 0, life = 0;
    for (const std::string &l : lines) {
      std::smatch m;
      if (std::regex_search(l, m, summary)) {
        left_out[m[2]] += std::stoull(m[1]);
        continue;
      }
      early += l.find("at start-up ") != std::string::npos;
      life += l.find("status ") != std::string::npos;
      if (l.find("refused ") != std::string::npos) ++written["refused #"];
      if (l.find("driver ") != std::string::npos) ++written["fmt %d"];
    }
    EXPECT_EQ(early, 50u);
    EXPECT_EQ(life, static_cast<size_t>(kFlood / 100));
    for (const char *kind : {"refused #", "fmt %d"}) {
      EXPECT_EQ(written[kind] + left_out[kind], static_cast<uint64_t>(kFlood)) << kind;
      EXPECT_LE(written[kind], 20 + 10 * (seconds + 1)) << kind;
    }
  }
}

}  // namespace
