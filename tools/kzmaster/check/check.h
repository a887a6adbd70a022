// SPDX-License-Identifier: MIT
// `kzmaster check`: a table of test cases run one after the other against a live station.
// Each case has an id, a title, the requests it sends and what the answers must be; its
// verdict is pass, fail or not applicable, with the notes that explain it and every frame
// it sent and received. A case never waits longer than its budget, so none can hang the
// suite; when the line fails inside a case, the next case opens it again.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/cli.h"
#include "check/probe.h"
#include "check/station_model.h"
#include "line/transport.h"
#include "render/output.h"

namespace kzm::check {

// A telecontrol number and the teleindication point its execute switches.
struct Switch {
  std::uint8_t number = 0;
  int group = 0;
  int position = 0;
  int appno = 0;  // the teleindication point's
};

// What the cases work with besides the line.
struct Setup {
  std::uint8_t addr = 1;
  std::chrono::milliseconds reply_wait{2000};
  int retries = 1;
  std::chrono::milliseconds quiet{500};
  std::chrono::milliseconds yk_wait{12000};  // for an execute or cancel confirmation
  int life_cycle_s = 60;                     // YkLifeCycle, the default unless a file says
  int resp_timeout_s = 10;                   // YkRespTimeout
  std::optional<StationModel> station;
  bool allow_control = false;
  bool slow = false;
  bool tcp = false;  // the line is a TCP connection: a case may close it and connect again
  // Telecontrol numbers the cases operate: a device that answers success (and another one,
  // or the same), one that fails, one that never answers, and one the station lacks.
  std::uint8_t yk_ok = 0;
  std::uint8_t yk_ok2 = 0;
  std::optional<std::uint8_t> yk_failing;
  std::optional<std::uint8_t> yk_silent;
  std::uint8_t yk_unknown = 255;
  // A device that succeeds and switches a teleindication point the station file names:
  // the events cases cause changes and SOE records with it.
  std::optional<Switch> yk_switch;
  // Every such device, the first one above included: the telecontrol sequences watch two.
  std::vector<Switch> switches;
  // The station's clock against the master's: how far apart they may be, and whether the
  // station keeps UTC instead of the master's local time.
  double clock_tolerance_s = 2;
  bool station_utc = false;
  double soe_resolution_s = 0.001;  // SOE times are stamped to the millisecond
  // Nothing but the check's own telecontrol changes teleindication: the SOE flag and the
  // changed block can be judged exactly once the check has taken what waited.
  bool still = false;
};

// What the check knows of the station's changing state, carried from case to case. On a
// station where nothing changes by itself (the station file moves no teleindication), the
// check knows, once it has taken every change and SOE record, that none waits until it
// switches a point itself; and the states of the points it switched. What it does not
// know is not judged: a case that fails, or a new line, forgets it all.
// The station's clock against the master's: station time = master time + offset, known to
// within the uncertainty.
struct StationClock {
  double offset_s = 0;
  double uncertainty_s = 0;
};

struct Knowledge {
  std::optional<int> soe_waiting;           // SOE records waiting in the station
  std::optional<std::vector<int>> changed;  // groups the next telemetry reply must list
  std::map<int, bool> yx;                   // teleindication appno -> its state
  std::optional<StationClock> clock;        // measured once, kept when the rest is forgotten
  void forget() {
    const auto kept = clock;
    *this = {};
    clock = kept;
  }
  // Nothing waits: every record and change was taken.
  void drained() {
    soe_waiting = 0;
    changed.emplace();
  }
};

enum class Status { pass, fail, not_applicable };

struct Verdict {
  Status status = Status::pass;
  std::vector<std::string> notes;  // why it failed, or what was seen
  std::vector<Evidence> frames;
  double seconds = 0;
};

// The state of one case while it runs.
class Run {
 public:
  Run(Probe& probe, const Setup& given, Knowledge& k) : line(probe), setup(given), known(k) {}
  Probe& line;
  const Setup& setup;
  Knowledge& known;

  void fail(std::string why) {
    failed_ = true;
    notes_.push_back(std::move(why));
  }
  void note(std::string what) { notes_.push_back(std::move(what)); }
  void not_applicable(std::string why) {
    na_ = true;
    notes_.push_back(std::move(why));
  }
  bool failed() const { return failed_; }
  Verdict verdict();

 private:
  bool failed_ = false;
  bool na_ = false;
  std::vector<std::string> notes_;
};

// A case runs only when what it needs was given on the command line.
struct Needs {
  bool control = false;  // it operates telecontrol points: --allow-control
  bool station = false;  // it checks configured values: --station
  bool slow = false;     // it waits out a telecontrol timer or takes long: --slow
};

struct Case {
  std::string id;        // "link.bad-checksum"
  std::string title;     // what is checked
  std::string requests;  // what is sent
  std::string expect;    // what the answer must be
  Needs needs;
  std::function<void(Run&)> body;
};

struct Result {
  const Case* c = nullptr;
  Verdict verdict;
};

// The case tables, in the order they run; rows may depend on the station file.
std::vector<Case> link_cases(const Setup& s);
std::vector<Case> poll_cases(const Setup& s);
std::vector<Case> station_cases(const Setup& s);
std::vector<Case> yk_cases(const Setup& s);
std::vector<Case> yk_sequence_cases(const Setup& s);
std::vector<Case> event_cases(const Setup& s);

using LineOpener = std::function<std::unique_ptr<Link>()>;

// Completes the setup from the options and the station file; false with the reason.
bool prepare(const CheckOptions& o, Setup& s, std::string& error);

// Lists the cases (those --only selects) with what each sends, judges and needs.
int list_cases(const CheckOptions& o, const Setup& setup, Output& out);

// Runs the suite and writes the reports; the exit status.
int run_check(const CheckOptions& o, Setup setup, const std::string& line_name,
              const LineOpener& open, Output& out);

}  // namespace kzm::check
