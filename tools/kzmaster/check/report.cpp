// SPDX-License-Identifier: MIT
#include "check/report.h"

#include <fmt/format.h>

namespace kzm::check {
namespace {

// Turns the case results and the run's header into three forms of one report: text, a JSON object
// and JUnit XML. The builders only read their arguments and return a value; writing it out is left
// to the caller. They share one tally, so their totals agree. Each Result reaches its Case through
// a pointer, so the cases must outlive the call.
struct Counts {
  int pass = 0, fail = 0, na = 0;
};

Counts count(const std::vector<Result>& results) {
  Counts c;
  for (const Result& r : results) {
    if (r.verdict.status == Status::pass) ++c.pass;
    if (r.verdict.status == Status::fail) ++c.fail;
    if (r.verdict.status == Status::not_applicable) ++c.na;
  }
  return c;
}

// The time is right-aligned in eight characters, so 12.34 becomes 12.3 behind four spaces and the
// frames of a case line up.
std::string frame_line(const Evidence& e) {
  return fmt::format("{:8.1f} ms {} {}", e.at_ms, e.direction == Direction::request ? ">>" : "<<",
                     to_hex(e.bytes));
}

std::string header_text(const Header& h) {
  return fmt::format("kzmaster check: {}, address {:02X}, {}, {}, {}\n", h.line, h.addr,
                     h.station.empty() ? "no station file" : "station " + h.station,
                     h.allow_control ? "telecontrol operated (--allow-control)"
                                     : "telecontrol not operated (no --allow-control)",
                     h.slow ? "timers waited out (--slow)" : "timers not waited out");
}

// Each input character is handled once, so an ampersand written here is not escaped again. The
// apostrophe passes unchanged, which suits attributes only because junit_report puts them in
// double quotes.
std::string xml_escape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string details(const Result& r) {
  std::string text = "requests: " + r.c->requests + "\nexpected: " + r.c->expect + "\n";
  for (const std::string& n : r.verdict.notes) text += n + "\n";
  for (const Evidence& e : r.verdict.frames) text += frame_line(e) + "\n";
  return text;
}

}  // namespace

std::string status_name(Status s) {
  switch (s) {
    case Status::pass:
      return "pass";
    case Status::fail:
      return "fail";
    case Status::not_applicable:
      return "not applicable";
  }
  return "?";
}

std::string text_report(const Header& h, const std::vector<Result>& results, bool verbose) {
  // Indexed by the numeric value of Status, so the marks must stay in the order of the enum's
  // values; N/A has a trailing space to keep the columns aligned.
  static constexpr const char* kMark[] = {"PASS", "FAIL", "N/A "};
  std::string text = header_text(h);
  for (const Result& r : results) {
    const Verdict& v = r.verdict;
    text +=
        fmt::format("  {}  {:<30} {}\n", kMark[static_cast<int>(v.status)], r.c->id, r.c->title);
    // Without verbose a passed case is its title line alone, while a case that is not applicable
    // still adds its notes, which say what it needs.
    const bool full = v.status == Status::fail || verbose;
    for (const std::string& n : v.notes)
      if (full || v.status == Status::not_applicable) text += "        " + n + "\n";
    if (!full) continue;
    if (v.status == Status::fail) text += "        expected: " + r.c->expect + "\n";
    for (const Evidence& e : v.frames) text += "        " + frame_line(e) + "\n";
  }
  const Counts c = count(results);
  if (!h.stopped.empty()) text += fmt::format("stopped: {}\n", h.stopped);
  // results.size() counts verdicts given, not cases planned. When the opening question fails with
  // 12 cases due, this reads 1 cases: 0 passed, 1 failed, 0 not applicable, and 12 not run
  // follows.
  text += fmt::format("{} cases: {} passed, {} failed, {} not applicable", results.size(), c.pass,
                      c.fail, c.na);
  if (h.not_run > 0) text += fmt::format(", {} not run", h.not_run);
  return text + fmt::format(", in {:.1f} s\n", h.seconds);
}

nlohmann::json json_report(const Header& h, const std::vector<Result>& results) {
  const Counts c = count(results);
  // Made an array explicitly, because a default json value is null and an empty list would be
  // written as null.
  nlohmann::json cases = nlohmann::json::array();
  for (const Result& r : results) {
    nlohmann::json frames = nlohmann::json::array();
    for (const Evidence& e : r.verdict.frames)
      frames.push_back({{"direction", e.direction == Direction::request ? "sent" : "received"},
                        {"at_ms", e.at_ms},
                        {"hex", to_hex(e.bytes)}});
    cases.push_back({{"id", r.c->id},
                     {"title", r.c->title},
                     {"requests", r.c->requests},
                     {"expect", r.c->expect},
                     {"verdict", status_name(r.verdict.status)},
                     {"notes", r.verdict.notes},
                     {"seconds", r.verdict.seconds},
                     {"frames", frames}});
  }
  return {{"type", "check"},
          {"line", h.line},
          {"address", h.addr},
          {"station", h.station},
          {"allow_control", h.allow_control},
          {"slow", h.slow},
          {"seconds", h.seconds},
          {"stopped", h.stopped},
          {"counts",
           {{"cases", results.size()},
            {"pass", c.pass},
            {"fail", c.fail},
            {"not_applicable", c.na},
            {"not_run", h.not_run}}},
          {"cases", cases}};
}

std::string junit_report(const Header& h, const std::vector<Result>& results) {
  const Counts c = count(results);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += fmt::format(
      "<testsuites><testsuite name=\"kzmaster check\" tests=\"{}\" failures=\"{}\" "
      "skipped=\"{}\" errors=\"0\" time=\"{:.3f}\">\n",
      results.size(), c.fail, c.na, h.seconds);
  xml += "<properties><property name=\"line\" value=\"" + xml_escape(h.line) + "\"/>" +
         "<property name=\"station\" value=\"" + xml_escape(h.station) + "\"/>";
  if (!h.stopped.empty())
    xml += "<property name=\"stopped\" value=\"" + xml_escape(h.stopped) + "\"/>";
  xml += "</properties>\n";
  for (const Result& r : results) {
    // yk.select-close gives the group yk. Without a dot find returns npos, and substr then takes
    // the whole id.
    const std::string group = r.c->id.substr(0, r.c->id.find('.'));
    xml += fmt::format("<testcase classname=\"{}\" name=\"{}\" time=\"{:.3f}\">", xml_escape(group),
                       xml_escape(r.c->id), r.verdict.seconds);
    // Calling front() on an empty vector is undefined, so a verdict without notes gets an empty
    // message.
    const std::string first = r.verdict.notes.empty() ? "" : r.verdict.notes.front();
    if (r.verdict.status == Status::fail)
      xml +=
          "<failure message=\"" + xml_escape(first) + "\">" + xml_escape(details(r)) + "</failure>";
    if (r.verdict.status == Status::not_applicable)
      xml += "<skipped message=\"" + xml_escape(first) + "\"/>";
    // Written whatever the status, so that passed cases keep their notes and frames in the file
    // too.
    xml += "<system-out>" + xml_escape(r.c->title + "\n" + details(r)) + "</system-out>";
    xml += "</testcase>\n";
  }
  return xml + "</testsuite></testsuites>\n";
}

}  // namespace kzm::check
