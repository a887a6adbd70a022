// SPDX-License-Identifier: MIT
// The kzmaster program against stations played by the test: the exit status of each kind of
// outcome, its JSON, and decode on its three inputs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codec/frame.h"
#include "support/fake_station.h"
#include "support/json_lines.h"
#include "support/process.h"

namespace kzm::test {
namespace {

using nlohmann::json;

const std::string kKzmaster = KZMASTER_PATH;

// Runs the program to its end, with `input` going to its standard input. The tests below pin the
// exit statuses: 0 done, 1 a negative confirmation, 2 a command line refused, 3 no answer in time,
// 4 a malformed or mismatched answer or line, 5 a link or file that cannot be opened or read.
RunResult kzmaster(std::vector<std::string> args, const std::string& input = {}) {
  return run(kKzmaster, args, input);
}

// Echoes the request's function code (byte 4) and address (byte 5) with a single zero data byte.
// So EB 90 04 00 A1 01 A6 00 is answered by EB 90 05 00 A1 01 00 A7 00. The request must hold at
// least six bytes, since its size is not checked.
Bytes empty_reply_to(const Bytes& request) {
  const std::uint8_t flag[] = {0};
  return make_frame(request[4], request[5], flag);
}

// Two retries after the first request make the three requests counted at the end. The JSON still
// has one record for the whole exchange, not one for each attempt.
TEST(KzmasterLine, SilenceIsTimeoutAfterTheRetries) {
  FakeStation station([](const Bytes&) { return std::nullopt; });
  const RunResult r = kzmaster(
      {"--tcp", station.address(), "--timeout", "100", "--retries", "2", "--json", "allyx"});
  EXPECT_EQ(r.status, 3) << r.err;
  const auto out = json_lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_EQ(out[0]["outcome"], "timeout");
  EXPECT_EQ(out[0]["request"], "EB 90 04 00 A3 01 A8 00");
  EXPECT_EQ(station.requests(), 3u);
}

TEST(KzmasterLine, BadChecksumIsMalformed) {
  FakeStation station([](const Bytes& req) {
    Bytes reply = empty_reply_to(req);
    // The checksum is the frame's last two bytes, low byte first, so this flips a bit of its high
    // byte: A7 00 becomes A7 01. Sync, length, code and address stay right, which leaves the
    // checksum as the only problem to report.
    reply.back() ^= 0x01;
    return std::optional(reply);
  });
  const RunResult r = kzmaster({"--tcp", station.address(), "--retries", "0", "--json", "measure"});
  EXPECT_EQ(r.status, 4) << r.err;
  const auto out = json_lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_EQ(out[0]["outcome"], "malformed");
  EXPECT_EQ(out[0]["reply"]["problems"][0]["kind"], "checksum");
}

TEST(KzmasterLine, NegativeConfirmationAndStrayFrames) {
  // A late execute confirmation comes before the select's own: it is passed over.
  FakeStation station([](const Bytes& req) {
    // Flag 0, telecontrol number 9, result 1. It is a positive answer, so taking it for the
    // select's own would turn the expected status 1 into a success.
    const std::uint8_t late[] = {0, 9, 1};
    Bytes out = make_frame(0xAD, req[5], late);
    // The select's confirmation repeats number and action from the request and ends in 0, the
    // refusal. Both frames go out as one answer, so the program has to split them and go on
    // reading after the first.
    const std::uint8_t conf[] = {0, req[6], req[7], 0};
    const Bytes sel = make_frame(0xAB, req[5], conf);
    out.insert(out.end(), sel.begin(), sel.end());
    return std::optional(out);
  });
  const RunResult r =
      kzmaster({"--tcp", station.address(), "--json", "-v", "yk", "select", "7", "open"});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto out = json_lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;  // sent, received twice, the result
  EXPECT_EQ(out[0]["type"], "frame");
  EXPECT_EQ(out[0]["direction"], "sent");
  // Action 0x33 is open. The address is 1 although the command line names none, so this also pins
  // the default address.
  EXPECT_EQ(out[0]["hex"], to_hex(make_frame(0xAB, 1, std::vector<std::uint8_t>{7, 0x33})));
  EXPECT_EQ(out[3]["command"], "yk select");
  EXPECT_EQ(out[3]["positive"], false);
  EXPECT_EQ(out[3]["reply"]["number"], 7);
  EXPECT_EQ(out[3]["reply"]["action_name"], "open");
}

TEST(KzmasterLine, ClosedPortIsALinkError) {
  std::string address;
  {
    // The station lives only in this block. Its address outlives it and then names a port where
    // nobody listens any more.
    FakeStation gone([](const Bytes&) { return std::nullopt; });
    address = gone.address();
  }
  const RunResult r = kzmaster({"--tcp", address, "--timeout", "500", "sync"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
}

// The same exchange as over TCP, but the station's address is now a serial device to open. Each
// line setting is given explicitly, so a setting the program could not apply would show as a
// failed run.
TEST(KzmasterLine, SerialLine) {
  FakeStation station([](const Bytes& req) { return std::optional(empty_reply_to(req)); },
                      FakeStation::Line::serial);
  ASSERT_FALSE(station.address().empty());
  const RunResult r =
      kzmaster({"--serial", station.address(), "--baud", "19200", "--parity", "even", "--data-bits",
                "8", "--stop-bits", "2", "--json", "measure"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto out = json_lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_EQ(out[0]["reply"]["function"], "time_measure");
}

TEST(KzmasterLine, SoeRepeatsWhileMoreWait) {
  // The first two replies say more records wait, the third that none do.
  unsigned asked = 0;
  // The counter goes up before the comparison: requests 1 and 2 get flag 1, request 3 gets flag 0.
  // The lambda holds a reference to `asked`, which must therefore be declared before the station
  // so that it outlives it.
  FakeStation station([&asked](const Bytes& req) {
    const std::uint8_t more[] = {static_cast<std::uint8_t>(++asked < 3 ? 1 : 0)};
    return std::optional(make_frame(req[4], req[5], more));
  });
  const RunResult r = kzmaster({"--tcp", station.address(), "--json", "soe"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto out = json_lines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  EXPECT_EQ(out[0]["reply"]["soe_flag"], 1);
  EXPECT_EQ(out[2]["reply"]["soe_flag"], 0);

  // With --once a single request is made, whatever the flag in the reply says.
  const RunResult once = kzmaster({"--tcp", station.address(), "--json", "soe", "--once"});
  EXPECT_EQ(json_lines(once.out).size(), 1u) << once.out;
}

// This station never clears the flag, so only the request limit ends the run. Three replies give
// three records and the note that explains the stop makes the fourth. Stopping at the limit is not
// an error: the status stays 0.
TEST(KzmasterLine, SoeSaysWhenItStopsWithRecordsStillWaiting) {
  FakeStation always_more([](const Bytes& req) {
    const std::uint8_t more[] = {1};
    return std::optional(make_frame(req[4], req[5], more));
  });
  const RunResult r =
      kzmaster({"--tcp", always_more.address(), "--json", "soe", "--max-requests", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto out = json_lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_EQ(always_more.requests(), 3u);
  EXPECT_EQ(out[3]["type"], "note");
  EXPECT_EQ(out[3]["stopped"], "max_requests");
  EXPECT_EQ(out[3]["soe_waiting"], true);

  // Without --max-requests the limit is 64. The replies carry the flag but no records, hence the
  // count of 0 events after all those requests.
  const RunResult text = kzmaster({"--tcp", always_more.address(), "soe"});
  EXPECT_NE(text.out.find("0 SOE events"), std::string::npos) << text.out;
  EXPECT_TRUE(
      text.out.ends_with("stopped after 64 requests: SOE records still wait in the "
                         "station (--max-requests sets the limit)\n"))
      << text.out;
}

// A negative confirmation says why, as far as the request and the answer tell; an execute
// refused at once may be the device's refusal, and after a select confirmed on the same line
// nothing else but an expired selection.
TEST(KzmasterLine, NegativeConfirmationsSayWhy) {
  // Number 5 is selected; everything else is refused.
  FakeStation station([](const Bytes& req) {
    // Builds the confirmation as flag, number, for a select also the action, then the result. The
    // result is 1 only for a select of number 5, so a --cancel after that select reaches the
    // station and is refused there.
    Bytes data{0, req[6]};
    if (req[4] == 0xAB) data.push_back(req[7]);
    data.push_back(req[4] == 0xAB && req[6] == 5 ? 1 : 0);
    return std::optional(make_frame(req[4], req[5], data));
  });
  // Each string in `said` must occur in the reason, and `not_said` must not. The second half
  // catches a reason that lists causes the request or the earlier answers already rule out.
  struct Row {
    std::vector<std::string> command;
    std::vector<const char*> said;
    const char* not_said;
  };
  // The rows narrow the causes step by step. An action that is neither close nor open explains the
  // refusal by itself; a valid action leaves the number. A lone execute leaves several causes
  // open, while a cancel after a confirmed select can no longer fail for want of a select.
  for (const Row& row : {
           Row{{"yk", "select", "3", "0x55"},
               {"the action 0x55 is neither close (0xCC) nor open"},
               "telecontrol point"},
           Row{{"yk", "select", "3", "close"},
               {"number 3 is not a telecontrol point of the station"},
               "device"},
           Row{{"yk", "execute", "3"},
               {"no select in progress", "number 3 is not a telecontrol point",
                "the device refused the execute"},
               "answered after"},
           Row{{"yk", "select", "5", "open", "--cancel"},
               {"the device refused the cancel", "outlived YkLifeCycle"},
               "no select"},
       }) {
    std::vector<std::string> args{"--tcp", station.address(), "--json"};
    args.insert(args.end(), row.command.begin(), row.command.end());
    const RunResult r = kzmaster(args);
    EXPECT_EQ(r.status, 1) << r.err;
    const auto out = json_lines(r.out);
    ASSERT_FALSE(out.empty()) << r.out;
    // The last record is the one that ended the run. The row with --cancel performs two exchanges,
    // and the refusal belongs to the second.
    const std::string reason = out.back()["reason"].get<std::string>();
    for (const char* said : row.said) EXPECT_NE(reason.find(said), std::string::npos) << reason;
    EXPECT_EQ(reason.find(row.not_said), std::string::npos) << reason;
  }
}

// A station whose clock is off the master's by its zone's offset gets a warning with the
// likely reason; one off by a few seconds, none. The station plays its clock `shift`
// seconds off the time the master sends, the master keeps the zone TZ gives.
TEST(KzmasterLine, SyncWarnsOfAClockInAnotherZone) {
  // TZ strings have the POSIX sign, which is the reverse of the usual one: "UTC-2" is two hours
  // ahead of UTC. A station that keeps UTC is then 7200 s behind the master, hence the shift of
  // -7200.
  struct Row {
    const char* tz;
    long shift;
    const char* warning;  // empty: none
  };
  // The value is copied because setenv may invalidate the pointer getenv returned. After the loop
  // `kept` is only tested for null, never read through.
  const char* kept = std::getenv("TZ");
  const std::string saved = kept ? kept : "";
  // The rows cover whole and half hours, both directions and a master on UTC. In the fourth, 3 h
  // and 20 s is still reported as 3 h, so a small drift on top of a zone offset does not hide it.
  // The last, 40 s off, is plain drift and gets no warning.
  for (const Row& row :
       {Row{"UTC-2", -7200,
            "the station's clock is 2 h behind the master's: it keeps UTC, the master local time "
            "(UTC+02:00)"},
        Row{"UTC-5:30", -19800, "is 5 h 30 min behind the master's: it keeps UTC"},
        Row{"UTC0", 3600,
            "the station's clock is 1 h ahead of the master's: it keeps local time (of another "
            "zone), the master UTC"},
        Row{"UTC-2", 3 * 3600 + 20,
            "3 h ahead of the master's: it keeps another time zone than the master (UTC+02:00)"},
        Row{"UTC-2", 40, ""}}) {
    ::setenv("TZ", row.tz, 1);
    // `shift` is captured by value, so the station does not depend on the loop's row.
    FakeStation station([shift = row.shift](const Bytes& req) {
      std::tm tm{};
      // The frame's year byte counts from 2000 and tm_year from 1900, so byte 26 becomes 126, the
      // year 2026. Months are 1 to 12 in the frame and 0 to 11 in tm.
      tm.tm_year = 100 + req[6];
      tm.tm_mon = req[7] - 1;
      tm.tm_mday = req[8];
      tm.tm_hour = req[9];
      tm.tm_min = req[10];
      tm.tm_sec = req[11];
      // timegm and gmtime_r work in UTC and ignore TZ, which this loop changes, so the station's
      // clock differs from the time sent by exactly `shift`. Going through time_t also carries
      // over days: 01:00 on 5 March less 7200 s is 23:00 on 4 March.
      const std::time_t at = timegm(&tm) + shift;
      gmtime_r(&at, &tm);
      const std::uint8_t data[] = {0,
                                   static_cast<std::uint8_t>(tm.tm_year - 100),
                                   static_cast<std::uint8_t>(tm.tm_mon + 1),
                                   static_cast<std::uint8_t>(tm.tm_mday),
                                   static_cast<std::uint8_t>(tm.tm_hour),
                                   static_cast<std::uint8_t>(tm.tm_min),
                                   static_cast<std::uint8_t>(tm.tm_sec)};
      return std::optional(make_frame(req[4], req[5], data));
    });
    const RunResult text = kzmaster({"--tcp", station.address(), "sync"});
    const RunResult as_json = kzmaster({"--tcp", station.address(), "--json", "sync"});
    EXPECT_EQ(text.status, 0) << text.err;
    const auto out = json_lines(as_json.out);
    ASSERT_EQ(out.size(), 1u) << as_json.out;
    if (*row.warning == '\0') {
      EXPECT_EQ(text.out.find("warning"), std::string::npos) << row.tz << "\n" << text.out;
      EXPECT_FALSE(out[0].contains("warning")) << as_json.out;
    } else {
      EXPECT_NE(text.out.find("  warning       "), std::string::npos) << text.out;
      EXPECT_NE(text.out.find(row.warning), std::string::npos) << row.tz << "\n" << text.out;
      EXPECT_NE(out[0].value("warning", "").find(row.warning), std::string::npos) << as_json.out;
    }
  }
  // Puts the environment back for the tests that follow in this process. A variable that was not
  // set is removed rather than set to an empty string, since the two can select different zones.
  if (kept)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
}

// 04 + 00 + A3 + 01 is A8, so the A9 given here is wrong. The refusal counts as a usage error,
// status 2, and the station must not have seen a single request. With --as-is the same bytes go
// out, and no retries keeps the count at one.
TEST(KzmasterLine, ARawFrameTheStationWouldDropIsNotSentUnlessAsked) {
  FakeStation station([](const Bytes& req) { return std::optional(empty_reply_to(req)); });
  const RunResult refused =
      kzmaster({"--tcp", station.address(), "raw", "EB 90 04 00 A3 01 A9 00"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("the checksum is A9 00, the bytes sum to A8 00"), std::string::npos)
      << refused.err;
  EXPECT_EQ(station.requests(), 0u);
  const RunResult sent = kzmaster(
      {"--tcp", station.address(), "--retries", "0", "raw", "--as-is", "EB 90 04 00 A3 01 A9 00"});
  EXPECT_EQ(station.requests(), 1u) << sent.err;
}

// With --json a link that cannot be opened still yields one record, naming the line, so a script
// reading the output has something to parse. An unreadable file shares status 5 with the link
// error.
TEST(KzmasterLine, ErrorsNameTheLineOrFileAndTheSystemsReason) {
  std::string address;
  {
    FakeStation gone([](const Bytes&) { return std::nullopt; });
    address = gone.address();
  }
  const RunResult line = kzmaster({"--json", "--tcp", address, "--timeout", "500", "sync"});
  EXPECT_EQ(line.status, 5);
  ASSERT_EQ(json_lines(line.out).size(), 1u) << line.out;
  EXPECT_EQ(json_lines(line.out)[0]["line"], address);
  const RunResult file = kzmaster({"decode", "-f", "/nonexistent/monitor.log"});
  EXPECT_EQ(file.status, 5);
  EXPECT_NE(file.err.find("cannot read /nonexistent/monitor.log: No such file or directory"),
            std::string::npos)
      << file.err;
}

// An answer that is not the answer to the request: each row answers with one thing wrong.
struct Mismatch {
  const char* what;
  std::vector<std::string> command;
  FakeStation::Answer answer;
  // 4 when the wrong frame is itself judged to be the answer, 3 when it is passed over and the
  // wait for the right one runs out.
  int status;
  const char* said;  // on stderr
};
// GoogleTest finds this by argument-dependent lookup and prints the row's description instead of
// the raw bytes of the struct.
void PrintTo(const Mismatch& m, std::ostream* os) { *os << m.what; }

Bytes frame_with(std::uint8_t code, std::uint8_t addr, Bytes data) {
  return make_frame(code, addr, data);
}

// Each telecontrol row ends in result 1, so a program that looked only at the result would report
// success. The polls differ: an answer with another function code is passed over and ends as a
// timeout. In the last row 51 data bytes give length 4 + 51 = 55, which 54 + 2 x n cannot reach
// because it is even.
std::vector<Mismatch> mismatches() {
  using B = Bytes;
  return {
      {"select confirmed for another number",
       {"yk", "select", "7", "close"},
       [](const Bytes& r) {
         // Number 9 stands where the request's 7 (r[6]) belongs; the action is echoed correctly.
         return std::optional(frame_with(0xAB, r[5], B{0, 9, r[7], 1}));
       },
       4,
       "the confirmation is for telecontrol 9, the request for 7"},
      {"select confirmed with another action",
       {"yk", "select", "7", "close"},
       [](const Bytes& r) {
         return std::optional(frame_with(0xAB, r[5], B{0, r[6], 0x33, 1}));
       },
       4,
       "the confirmation carries action 0x33 open, the request 0xCC close"},
      {"execute confirmed from another address",
       {"yk", "execute", "7"},
       [](const Bytes& r) {
         // The request goes to address 1 and the confirmation comes from 2, with number and result
         // as they should be.
         return std::optional(frame_with(0xAD, 2, B{0, r[6], 1}));
       },
       4,
       "the answer carries address 02, the request 01"},
      {"execute answered by a select confirmation",
       {"yk", "execute", "7"},
       [](const Bytes& r) {
         return std::optional(frame_with(0xAB, r[5], B{0, r[6], 0xCC, 1}));
       },
       4,
       "the confirmation carries function code 0xAB telecontrol select, the request 0xAD "
       "telecontrol execute"},
      {"poll answered from another address",
       {"measure"},
       [](const Bytes&) { return std::optional(frame_with(0xA1, 9, B{0})); },
       4,
       "the answer carries address 09, the request 01"},
      {"poll answered with another code",
       {"allyx"},
       [](const Bytes& r) { return std::optional(frame_with(0xA1, r[5], B{0})); },
       3,
       "a frame of another function code came instead, 0xA1 time measurement: EB 90 05 00 A1"},
      {"reply over 255 bytes",
       {"yc", "0"},
       [](const Bytes& r) {
         // 270 data bytes make a frame of 278 with sync, length, code, address and checksum. The
         // length field is 274 = 54 + 2 x 110, which fits the code, so only the total size is
         // wrong. The parentheses matter: braces would make a vector of two elements.
         B data(2 + 48 + 2 * 110, 0);
         return std::optional(frame_with(0xA2, r[5], data));
       },
       4,
       "reply of 278 bytes: a station sends at most 255"},
      {"reply length that does not fit the code",
       {"yc", "0"},
       [](const Bytes& r) { return std::optional(frame_with(0xA2, r[5], B(51, 0))); },
       4,
       "reply 0xA2 has length 55, expected 54 + 2 x n"},
  };
}

class KzmasterMismatch : public testing::TestWithParam<Mismatch> {};

// One attempt and short waits let the row that ends in a timeout finish quickly, and keep a retry
// from repeating the exchange. The message is looked for on stderr, next to the status.
TEST_P(KzmasterMismatch, IsNoPositiveAnswer) {
  const Mismatch& m = GetParam();
  FakeStation station(m.answer);
  std::vector<std::string> args{"--tcp", station.address(), "--timeout", "300", "--retries",
                                "0",     "--yk-wait",       "300"};
  args.insert(args.end(), m.command.begin(), m.command.end());
  const RunResult r = kzmaster(args);
  EXPECT_EQ(r.status, m.status) << r.out << r.err;
  EXPECT_NE(r.err.find(m.said), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Answers, KzmasterMismatch, testing::ValuesIn(mismatches()));

// The parameter is a whole command line, without the program's name.
class KzmasterUsage : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(KzmasterUsage, ExitsWithTwo) {
  const RunResult r = kzmaster(GetParam());
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_FALSE(r.err.empty());
}

// Several rows sit just outside a limit: 256 is one more than a byte holds, 5-2 is a range that
// runs backwards, and port 70000 would become 4464 if it were cut to 16 bits.
INSTANTIATE_TEST_SUITE_P(
    BadCommandLines, KzmasterUsage,
    testing::Values(std::vector<std::string>{},             // no command
                    std::vector<std::string>{"yc"},         // group missing
                    std::vector<std::string>{"dd", "256"},  // not a byte
                    std::vector<std::string>{"yk", "select", "1", "shut"},
                    std::vector<std::string>{"yk", "trip", "1"},
                    std::vector<std::string>{"raw", "EB", "9"},   // half a byte
                    std::vector<std::string>{"raw", "-c", "EB"},  // no length field
                    std::vector<std::string>{"poll", "--yc-groups", "5-2"},
                    std::vector<std::string>{"--tcp", "localhost", "sync"},
                    std::vector<std::string>{"--tcp", "127.0.0.1:70000", "sync"},  // no wrap
                    std::vector<std::string>{"--tcp", "127.0.0.1:0", "sync"},
                    std::vector<std::string>{"--tcp", "::1:20480", "sync"},  // brackets needed
                    std::vector<std::string>{"decode", "--request", "--reply", "EB"},
                    // Refused before the port opens: no serial port here can set it.
                    std::vector<std::string>{"--serial", "/dev/null", "--stop-bits", "1.5",
                                             "measure"}));

TEST(KzmasterDecode, HexWordsFromTheCommandLine) {
  // The frame is one quoted argument here and one argument for each byte further down; both forms
  // must decode. After the flag 00, the bytes 1A 03 05 0E 07 09 are 26, 3, 5, 14, 7, 9, which is
  // the time expected in the output.
  const RunResult ok = kzmaster({"decode", "EB 90 0B 00 A0 01 00 1A 03 05 0E 07 09 EC 00"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("2026-03-05 14:07:09"), std::string::npos) << ok.out;

  // The sum is A8, not A9. Unlike raw, decode does not refuse such a frame: it prints the full
  // record with the checksum marked as wrong, and the status tells of it.
  const RunResult bad =
      kzmaster({"--json", "decode", "--request", "EB", "90", "04", "00", "A3", "01", "A9", "00"});
  EXPECT_EQ(bad.status, 4);
  const auto out = json_lines(bad.out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["checksum"]["ok"], false);
  EXPECT_EQ(out[0]["direction"], "request");
}

TEST(KzmasterDecode, MonitorLogOnStdin) {
  // Six lines: a received frame, a comment, a blank line, a sent frame, bare hex and text that is
  // neither. The comment and the blank line give no record, which leaves four, but they still
  // count in the line numbers.
  const std::string log =
      "2026-03-05 14:07:09.250 chan=0 rx EB 90 05 00 A2 01 03 AB 00 | 遥测及变位遥信\n"
      "# a comment, then a blank line\n\n"
      "2026-03-05 14:07:09.251 chan=0 tx EB 90 05 00 A1 01 00 A7 00 | 不能解析类型，以空报文响应\n"
      "EB 90 04 00 42 07 4D 00\n"
      "not hex\n";
  const RunResult r = kzmaster({"--json", "decode"}, log);
  EXPECT_EQ(r.status, 4) << r.err;  // the last line
  const auto out = json_lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_EQ(out[0]["monitor"]["description"], "遥测及变位遥信");
  // The log is written from the station's side, so what it received (rx) is a request and what it
  // sent (tx) is a reply.
  EXPECT_EQ(out[0]["direction"], "request");
  EXPECT_EQ(out[0]["group"], 3);
  EXPECT_EQ(out[1]["direction"], "reply");
  EXPECT_EQ(out[1]["line"], 4);
  EXPECT_EQ(out[2]["problems"][0]["kind"], "unknown_code");
  EXPECT_EQ(out[3]["type"], "error");
  EXPECT_EQ(out[3]["line"], 6);

  // "-f -" names standard input, just as leaving out -f does.
  const RunResult text = kzmaster({"decode", "-f", "-"}, log);
  EXPECT_NE(text.out.find("chan=0 rx | 遥测及变位遥信"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("line 6: neither a monitor line nor hex"), std::string::npos);
}

// A line of the station's log that carries no frame is not an error, hence status 0. The number in
// the message is carried over into the English text, and so are the channel and the device.
TEST(KzmasterDecode, LogLinesGetTheirEnglish) {
  const RunResult r = kzmaster(
      {"decode"},
      "2026-03-05 14:07:09.250 error   chan=1 s,chanNo=1, kz_s,设备(1),未找到遥控号 9，否定确认\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  = s, channel 1, device 1: telecontrol number 9 not found, negative "
                       "confirmation"),
            std::string::npos)
      << r.out;
}

// An address in brackets is taken apart and dialled: the closed port refuses, a link error.
TEST(KzmasterLine, Ipv6AddressInBrackets) {
  const RunResult r = kzmaster({"--tcp", "[::1]:1", "--timeout", "500", "measure"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("cannot open [::1]:1"), std::string::npos) << r.err;
}

TEST(KzmasterDecode, NoLineCrashesItAndEachBadOneIsNamed) {
  // The channel number does not fit 32 bits while the frame after it is valid, so the line is
  // refused for its number alone.
  std::string log = "2026-03-05 14:07:09.250 chan=99999999999 rx EB 90 04 00 A3 01 A8 00 |\n";
  std::string wide = "2026-03-05 14:07:09.250 chan=1 rx";
  // Each frame adds 24 characters, 60000 in all. The line is long but under the limit of 1048576
  // bytes, so it has to be decoded.
  for (int i = 0; i < 2500; ++i) wide += " EB 90 04 00 A3 01 A8 00";  // 60 KB
  log += wide + " | all teleindication\n";
  // 2097152 characters, twice the limit. The good line after it proves that reading resumes at the
  // next line break.
  log += std::string(2u << 20, 'E') + "\n";
  log += "EB 90 04 00 A1 01 A6 00\n";
  // From a file: the output of 2500 frames would fill the pipe before stdin is written.
  const std::string path = testing::TempDir() + "kzmaster-lines-" + std::to_string(::getpid());
  // The temporary stream is closed at the end of this statement, so the whole log is on disk
  // before the program starts.
  std::ofstream(path) << log;
  const RunResult r = kzmaster({"decode", "-f", path});
  std::remove(path.c_str());
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.out.find("line 1: malformed monitor line: channel number 99999999999 is out of "
                       "range"),
            std::string::npos);
  EXPECT_NE(r.out.find("line 3: longer than 1048576 bytes: not read"), std::string::npos);
  EXPECT_NE(r.out.find("0xA1 time measurement"), std::string::npos);  // line 4 still read

  // A directory exists and can be named like a file, so it gets a reason of its own rather than
  // passing for an empty log.
  const RunResult dir = kzmaster({"decode", "-f", "/"});
  EXPECT_EQ(dir.status, 5);
  EXPECT_NE(dir.err.find("cannot read /: is a directory"), std::string::npos) << dir.err;
}

}  // namespace
}  // namespace kzm::test
