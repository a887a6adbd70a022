// SPDX-License-Identifier: MIT
// kz_bench_report: the tables of docs/performance.md from kz_bench's JSON output and,
// optionally, bench/callgrind's instruction counts.
//
//   kz_bench_report <results.json> [--more <results.json>]... [--instructions <tsv>]
//                   [--data <dir>] [--check]
//                   [--template <file> --commit <text> --machine <text> [--scale <page>]]
//                   [--zelhost <results.json> --zelhost-instructions <tsv>]
//
// Prints, in Markdown: each cycle against its floor with the target ratio, how the
// all-teleindication and telemetry costs grow, creation against the number of points,
// many instances with their memory, and the allocations per iteration; with the
// instruction counts of bench/callgrind --tsv, their columns beside the times, the
// driver's instruction targets and the comparison with other stacks. With --template it
// prints the template with each {{name}} replaced by its section instead. With --data
// it writes the series as whitespace-separated columns for bench/plot.gp. With --check
// it exits 1 when a pass allocated or an instance holds 16 KiB or more: facts that do
// not depend on the machine's speed, unlike the timing targets, which are only reported.
// With --more, every time is the fastest of the runs given. With --zelhost, the JSON
// output of kz_bench_zelhost and the counts of bench/callgrind-zelhost --tsv make the
// section of a poll through zelhost's channel path.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

struct Run {
  double ns = 0;
  std::map<std::string, double> counters;
};

// Runs by name ("<case>/<variant>"): the fastest of the repetitions where there are
// some, else the median, else the single run.
std::map<std::string, Run> load(const std::string &path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Statistics of a counter that is 0 in every repetition come out as NaN, which JSON
  // does not have.
  text = std::regex_replace(text, std::regex(R"((:\s*)-?(NaN|nan|inf|Infinity)\b)"), "$1null");
  json doc = json::parse(text);
  std::map<std::string, Run> runs;
  std::map<std::string, int> rank;  // of the figure kept: 1 single run, 2 median, 3 min
  const std::map<std::string, int> ranks = {{"", 1}, {"median", 2}, {"min", 3}};
  const std::map<std::string, double> perNs = {{"ns", 1}, {"us", 1e3}, {"ms", 1e6}, {"s", 1e9}};
  for (const json &b : doc.at("benchmarks")) {
    auto found = ranks.find(b.value("aggregate_name", ""));
    if (found == ranks.end()) continue;
    std::string name = b.value("run_name", b.value("name", ""));
    if (rank[name] >= found->second) continue;
    Run r;
    r.ns = b.at("cpu_time").get<double>() * perNs.at(b.value("time_unit", "ns"));
    for (const auto &[key, value] : b.items()) {
      if (value.is_number() && key != "cpu_time" && key != "real_time")
        r.counters[key] = value.get<double>();
    }
    runs[name] = r;
    rank[name] = found->second;
  }
  return runs;
}

const Run *find(const std::map<std::string, Run> &runs, const std::string &name) {
  auto it = runs.find(name);
  return it == runs.end() ? nullptr : &it->second;
}

// One line of bench/callgrind --tsv: instructions per step of a case and variant.
struct Count {
  long driver = 0;  // the driver library and the C library functions it calls
  long pass = 0;    // everything in the step
  long hostCalls = -1;
};

// Counts by "<case>/<variant>".
std::map<std::string, Count> load_counts(const std::string &path) {
  std::map<std::string, Count> counts;
  std::ifstream in(path);
  std::string name, variant, calls;
  long steps = 0;
  Count c;
  while (in >> name >> variant >> steps >> c.driver >> c.pass >> calls) {
    c.hostCalls = calls == "-" ? -1 : std::atol(calls.c_str());
    counts[name + "/" + variant] = c;
  }
  return counts;
}

const Count *count_of(const std::map<std::string, Count> &counts, const std::string &name) {
  auto it = counts.find(name);
  return it == counts.end() ? nullptr : &it->second;
}

std::string ns_text(double ns) {
  if (ns >= 1e6) return fmt::format("{:.2f} ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.2f} µs", ns / 1e3);
  return fmt::format("{:.0f} ns", ns);
}

// A whole number with thousands separated by commas, as the rest of the page writes them.
std::string num(long v) {
  std::string digits = std::to_string(v < 0 ? -v : v), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return v < 0 ? "-" + out : out;
}
std::string num(double v) { return num(std::lround(v)); }

struct Verdict {
  bool missed = false;
  std::string mark(bool ok) {
    missed = missed || !ok;
    return ok ? "met" : "**missed**";
  }
};

struct Report {
  std::map<std::string, Run> runs;
  std::map<std::string, Count> counts;
  Verdict timing, memory;
};

// One line of bench/callgrind-zelhost --tsv: instructions per poll, by object.
struct PollCount {
  int channels = 0;
  long poll = 0, driver = 0, standin = 0, libc = 0, rest = 0;
};

std::vector<PollCount> load_poll_counts(const std::string &path) {
  std::vector<PollCount> out;
  std::ifstream in(path);
  PollCount c;
  while (in >> c.channels >> c.poll >> c.driver >> c.standin >> c.libc >> c.rest) out.push_back(c);
  return out;
}

using Out = std::back_insert_iterator<std::string>;

struct CycleRow {
  const char *name;
  const char *what;
  double target;      // driver / floor in time
  long instructions;  // the driver's own instructions per pass; 0: none
};

const CycleRow kCycles[] = {
    {"idle_pass", "idle pass (open channel, no bytes)", 1.5, 100},
    {"time_sync", "time sync", 2, 0},
    {"empty_reply", "empty reply (time measurement)", 2, 0},
    {"telemetry:0", "telemetry of a full group, no change", 2, 1500},
    {"telemetry:10", "telemetry of a full group, 10 changed groups", 2, 4000},
    {"telemetry:98", "telemetry of a full group, 98 changed groups", 2, 0},
    {"all_yx:194", "all teleindication, 194 groups of 8", 2, 30000},
    {"energy", "energy of a full group", 2, 1000},
    {"soe:12", "SOE with 12 events", 2, 1500},
    {"select", "select, confirmed", 2, 600},
};

std::string cycles(Report &r) {
  std::string s;
  Out o(s);
  fmt::format_to(o,
                 "| pass | driver | floor | driver / floor | target | instructions: driver | "
                 "host | pass | floor | pass / floor |\n"
                 "|---|---:|---:|---:|---|---:|---:|---:|---:|---:|\n");
  for (const CycleRow &row : kCycles) {
    const Run *d = find(r.runs, std::string(row.name) + "/driver");
    const Run *f = find(r.runs, std::string(row.name) + "/floor");
    if (d == nullptr || f == nullptr) continue;
    double ratio = d->ns / f->ns;
    fmt::format_to(o, "| {} | {} | {} | {:.2f} | ≤ {} {} |", row.what, ns_text(d->ns),
                   ns_text(f->ns), ratio, row.target, r.timing.mark(ratio <= row.target));
    const Count *cd = count_of(r.counts, std::string(row.name) + "/driver");
    const Count *cf = count_of(r.counts, std::string(row.name) + "/floor");
    if (cd != nullptr && cf != nullptr) {
      fmt::format_to(o, " {} | {} | {} | {} | {:.2f} |\n", num(cd->driver),
                     num(cd->pass - cd->driver), num(cd->pass), num(cf->pass),
                     static_cast<double>(cd->pass) / static_cast<double>(cf->pass));
    } else {
      fmt::format_to(o, " | | | | |\n");
    }
  }
  return s;
}

// The driver's own instructions per pass against their targets.
std::string targets(Report &r) {
  std::string s;
  Out o(s);
  fmt::format_to(o,
                 "| pass | driver (library and its C library calls) | host and rig | "
                 "target | |\n|---|---:|---:|---:|---|\n");
  Verdict v;
  for (const CycleRow &row : kCycles) {
    const Count *c = count_of(r.counts, std::string(row.name) + "/driver");
    if (row.instructions == 0 || c == nullptr) continue;
    fmt::format_to(o, "| {} | {} | {} | ≤ {} | {} |\n", row.what, num(c->driver),
                   num(c->pass - c->driver), num(row.instructions),
                   v.mark(c->driver <= row.instructions));
  }
  return s;
}

// "<kind>:<size>" runs of a variant, by size.
std::map<int, double> series(const std::map<std::string, Run> &runs, const std::string &kind,
                             const std::string &variant) {
  std::map<int, double> out;
  for (const auto &[name, run] : runs) {
    if (name.rfind(kind + ":", 0) != 0 || !name.ends_with("/" + variant)) continue;
    out[std::stoi(name.substr(kind.size() + 1))] = run.ns;
  }
  return out;
}

long driver_count(const Report &r, const std::string &name) {
  const Count *c = count_of(r.counts, name);
  return c == nullptr ? 0 : c->driver;
}

std::string growth(Report &r, const std::string &kind, const char *size) {
  std::string s;
  Out o(s);
  auto driver = series(r.runs, kind, "driver"), floor = series(r.runs, kind, "floor"),
       search = series(r.runs, kind, "search");
  if (driver.empty()) return s;
  fmt::format_to(o,
                 "| {} | driver | floor | with searches | instructions: driver | with "
                 "searches |\n|---:|---:|---:|---:|---:|---:|\n",
                 size);
  for (const auto &[n, ns] : driver) {
    std::string name = fmt::format("{}:{}", kind, n);
    fmt::format_to(o, "| {} | {} | {} | {} | {} | {} |\n", n, ns_text(ns), ns_text(floor[n]),
                   ns_text(search[n]), num(driver_count(r, name + "/driver")),
                   num(driver_count(r, name + "/search")));
  }
  if (kind == "all_yx" && driver.count(194) && driver.count(20)) {
    double t = driver[194] / driver[20], ts = search[194] / search[20];
    fmt::format_to(o,
                   "\n194 groups cost {:.2f} times 20 groups (target ≤ 12: {}); with the "
                   "searches {:.2f} times.",
                   t, r.timing.mark(t <= 12), ts);
    long i194 = driver_count(r, "all_yx:194/driver"), i20 = driver_count(r, "all_yx:20/driver");
    if (i194 > 0 && i20 > 0)
      fmt::format_to(o, " In the driver's own instructions: {:.2f} times.",
                     static_cast<double>(i194) / static_cast<double>(i20));
    fmt::format_to(o, "\n");
  }
  return s;
}

std::string creation(Report &r) {
  std::string s;
  Out o(s);
  auto driver = series(r.runs, "create", "driver");
  if (driver.empty()) return s;
  fmt::format_to(o,
                 "| points per family | creation and release | instructions: driver | "
                 "pass | driver memory | allocations |\n|---:|---:|---:|---:|---:|---:|\n");
  for (const auto &[n, ns] : driver) {
    std::string name = fmt::format("create:{}/driver", n);
    const Run *run = find(r.runs, name);
    const Count *c = count_of(r.counts, name);
    fmt::format_to(o, "| {} | {} | {} | {} | {:.0f} KiB | {:.0f} |\n", n, ns_text(ns),
                   c != nullptr ? num(c->driver) : "", c != nullptr ? num(c->pass) : "",
                   run->counters.at("driver_bytes") / 1024, run->counters.at("allocs_per_iter"));
  }
  if (driver.count(10000) && driver.count(1000)) {
    double t = driver[10000] / driver[1000];
    double bound = 10000 * std::log(10000.0) / (1000 * std::log(1000.0));
    fmt::format_to(o, "\n10,000 points against 1,000: {:.2f} times (n log n: {:.2f}, {}).\n", t,
                   bound, r.timing.mark(t <= bound));
  }
  return s;
}

std::string instances(Report &r) {
  std::string s;
  Out o(s);
  if (series(r.runs, "instances", "driver").empty()) return s;
  fmt::format_to(o,
                 "| instances | pass | floor | driver / floor | instructions: driver | pass | "
                 "driver memory per instance | resident per instance (process) | resident per "
                 "instance (drivers) |\n|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int n : {1000, 10000}) {
    const Run *d = find(r.runs, fmt::format("instances:{}/driver", n));
    const Run *f = find(r.runs, fmt::format("instances:{}/floor", n));
    if (d == nullptr || f == nullptr) continue;
    const Count *c = count_of(r.counts, fmt::format("instances:{}/driver", n));
    double bytes = d->counters.at("driver_bytes");
    fmt::format_to(o,
                   "| {} | {} | {} | {:.2f} | {} | {} | {:.0f} B (< 16 KiB {}) | {:.0f} B | "
                   "{:.0f} B |\n",
                   n, ns_text(d->ns), ns_text(f->ns), d->ns / f->ns,
                   c != nullptr ? num(c->driver) : "", c != nullptr ? num(c->pass) : "", bytes,
                   r.memory.mark(bytes < 16384), d->counters.at("rss_per_instance"),
                   d->counters.at("rss_drivers_per_instance"));
  }
  return s;
}

// The blocks of one instance of the example station.
std::string memory_blocks(Report &r) {
  std::string s;
  Out o(s);
  const Run *d = find(r.runs, "instances:1000/driver");
  if (d == nullptr || d->counters.count("bytes_handle") == 0) return s;
  const std::pair<const char *, const char *> blocks[] = {
      {"bytes_handle", "handle (`zel_protocol_t`)"},
      {"bytes_instance",
       "instance (`kz_s_chan_t`: receive and transmit buffers of 1 KiB each, "
       "the description text of 512 B)"},
      {"bytes_tables", "point tables (6 B an entry)"},
      {"bytes_nodes", "group nodes"},
      {"bytes_index", "model index"},
  };
  fmt::format_to(o, "| block | bytes |\n|---|---:|\n");
  for (const auto &[key, what] : blocks)
    fmt::format_to(o, "| {} | {} |\n", what, num(d->counters.at(key)));
  fmt::format_to(o, "| total | {} |\n", num(d->counters.at("driver_bytes")));
  return s;
}

std::string allocations(Report &r) {
  double most = 0;
  std::string where = "none";
  for (const auto &[name, run] : r.runs) {
    if (name.rfind("create:", 0) == 0 || !name.ends_with("/driver")) continue;
    double a = run.counters.count("allocs_per_iter") ? run.counters.at("allocs_per_iter") : 0;
    if (a > most) most = a, where = name;
  }
  return fmt::format("Driver allocations per pass, most in any case: {} ({}; {}).\n", most, where,
                     r.memory.mark(most == 0));
}

// Host calls of a pass beyond those of the empty reply, per item of the reply.
double calls_per_item(const Report &r, const std::string &name, double items) {
  const Count *c = count_of(r.counts, name + "/driver");
  const Count *e = count_of(r.counts, "empty_reply/driver");
  if (c == nullptr || e == nullptr || c->hostCalls < 0 || e->hostCalls < 0) return -1;
  return static_cast<double>(c->hostCalls - e->hostCalls) / items;
}

std::string ns_or_dash(const std::map<std::string, Run> &runs, const std::string &name) {
  const Run *run = find(runs, name);
  if (!run) return "–";
  return run->ns < 100 ? fmt::format("{:.1f} ns", run->ns) : ns_text(run->ns);
}

// A telemetry poll through zelhost's channel path, timed and counted by object, and the
// stand-in's look-ups of it on their own.
std::string zelhost_poll(const std::map<std::string, Run> &runs,
                         const std::vector<PollCount> &counts) {
  std::string s;
  auto o = std::back_inserter(s);
  fmt::format_to(o,
                 "| channels | poll | instructions: poll | driver | stand-in | C library | "
                 "zelhost and C++ library |\n|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const PollCount &c : counts)
    fmt::format_to(o, "| {} | {} | {} | {} | {} | {} | {} |\n", num(static_cast<long>(c.channels)),
                   ns_or_dash(runs, fmt::format("zelhost_telemetry_poll/{}", c.channels)),
                   num(c.poll), num(c.driver), num(c.standin), num(c.libc), num(c.rest));
  fmt::format_to(o,
                 "\n| the stand-in's calls | time |\n|---|---:|\n"
                 "| the 32 values of a reply (handle, init flag, value) | {} |\n"
                 "| a channel's state, 1 channel | {} |\n"
                 "| a channel's state, 5,000 channels in turn | {} |\n",
                 ns_or_dash(runs, "standin_values_32"),
                 ns_or_dash(runs, "standin_channel_isopen/1"),
                 ns_or_dash(runs, "standin_channel_isopen/5000"));
  return s;
}

// This driver beside other outstation stacks answering a 32-value poll, and what each
// pass asks of the host.
std::string comparison(Report &r) {
  std::string s;
  Out o(s);
  const Count *t = count_of(r.counts, "telemetry:0/driver");
  if (t == nullptr) return s;
  fmt::format_to(o,
                 "| answering a poll of 32 telemetry values | instructions per exchange |\n"
                 "|---|---:|\n"
                 "| this driver, its own (library and its C library calls) | {} |\n"
                 "| this driver with the stand-in host (monitor records, log, GBK texts, "
                 "look-ups by number) | {} |\n"
                 "| peer stack A, measured elsewhere (see below) | 7,171 |\n"
                 "| peer stack B, measured elsewhere (see below) | 10,603 |\n",
                 num(t->driver), num(t->pass));
  fmt::format_to(o,
                 "\n| pass | host calls per pass | of them per item | host and rig "
                 "instructions | per host call |\n|---|---:|---:|---:|---:|\n");
  const std::tuple<const char *, const char *, double, const char *> rows[] = {
      {"idle_pass", "idle pass", 0, ""},
      {"empty_reply", "empty reply", 0, ""},
      {"telemetry:0", "telemetry of a full group", 32, "a value"},
      {"telemetry:10", "telemetry, 10 changed groups", 10, "a changed group"},
      {"all_yx:194", "all teleindication, 194 groups of 8", 194 * 8, "a point"},
      {"energy", "energy of a full group", 16, "a counter"},
      {"soe:12", "SOE with 12 events", 12, "an event"},
      {"select", "select, confirmed", 0, ""},
  };
  for (const auto &[name, what, items, item] : rows) {
    const Count *c = count_of(r.counts, std::string(name) + "/driver");
    if (c == nullptr || c->hostCalls < 0) continue;
    std::string per = "";
    if (items > 0) {
      double each = std::string(name) == "telemetry:10"
                        ? calls_per_item(r, name, items) - calls_per_item(r, "telemetry:0", items)
                        : calls_per_item(r, name, items);
      per = fmt::format("{:.2f} {}", each, item);
    }
    long host = c->pass - c->driver;
    fmt::format_to(
        o, "| {} | {} | {} | {} | {} |\n", what, num(c->hostCalls), per, num(host),
        num(c->hostCalls > 0 ? static_cast<double>(host) / static_cast<double>(c->hostCalls)
                             : 0.0));
  }
  return s;
}

// The reference host's own page, kept apart from this generated one.
std::string scale_section(const std::string &page) {
  return fmt::format(
      "\n## The reference host at grid scale\n\n"
      "zelhost with thousands of outstations on worker threads, polled by `kzmaster load` "
      "on\nthe same machine, as a gateway polling its devices under load, and what the "
      "stand-in's\nlocks cost per pass: [{0}]({0}), made by `bench/scale`, "
      "`bench/gateway-poll` and\n`kz_bench_threads`.\n",
      page);
}

void write_series(const std::map<std::string, Run> &runs, const std::string &dir,
                  const std::string &kind) {
  std::ofstream out(dir + "/" + kind + ".dat");
  auto driver = series(runs, kind, "driver"), floor = series(runs, kind, "floor"),
       search = series(runs, kind, "search");
  out << "# size driver_us floor_us search_us\n";
  for (const auto &[n, ns] : driver)
    out << fmt::format("{} {:.4f} {:.4f} {:.4f}\n", n, ns / 1e3, floor[n] / 1e3, search[n] / 1e3);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The template with each {{name}} replaced by its section; an unknown name is an error.
bool fill(std::string &page, const std::map<std::string, std::string> &sections) {
  std::string out;
  size_t at = 0;
  for (size_t open; (open = page.find("{{", at)) != std::string::npos;) {
    size_t close = page.find("}}", open);
    if (close == std::string::npos) break;
    std::string name = page.substr(open + 2, close - open - 2);
    auto it = sections.find(name);
    if (it == sections.end()) {
      std::fprintf(stderr, "kz_bench_report: the template names no section %s\n", name.c_str());
      return false;
    }
    out += page.substr(at, open - at) + it->second;
    at = close + 2;
  }
  page = out + page.substr(at);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: kz_bench_report <results.json> [--more <results.json>]... "
                 "[--instructions <tsv>] [--data <dir>] [--check] [--template <file> "
                 "--commit <text> --machine <text> [--scale <page>]] [--zelhost <results.json> "
                 "--zelhost-instructions <tsv>]\n");
    return 2;
  }
  std::string dataDir, countsPath, templatePath, commit, machine, scale, zelhostPath,
      zelhostCountsPath;
  std::vector<std::string> more;
  bool check = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    bool next = i + 1 < argc;
    if (arg == "--data" && next) dataDir = argv[++i];
    if (arg == "--instructions" && next) countsPath = argv[++i];
    if (arg == "--template" && next) templatePath = argv[++i];
    if (arg == "--commit" && next) commit = argv[++i];
    if (arg == "--machine" && next) machine = argv[++i];
    if (arg == "--scale" && next) scale = argv[++i];
    if (arg == "--zelhost" && next) zelhostPath = argv[++i];
    if (arg == "--zelhost-instructions" && next) zelhostCountsPath = argv[++i];
    if (arg == "--more" && next) more.push_back(argv[++i]);
    if (arg == "--check") check = true;
  }
  Report r;
  r.runs = load(argv[1]);
  // Further runs of the same benchmarks: each figure is the fastest of all, the one a
  // burst of other work on a shared machine disturbed least.
  for (const std::string &path : more) {
    for (auto &[name, run] : load(path)) {
      auto it = r.runs.find(name);
      if (it == r.runs.end()) {
        r.runs[name] = run;
      } else if (run.ns < it->second.ns) {
        it->second.ns = run.ns;
      }
    }
  }
  if (!countsPath.empty()) r.counts = load_counts(countsPath);
  std::map<std::string, std::string> sections = {
      {"commit", commit},
      {"machine", machine},
      {"targets", targets(r)},
      {"cycles", cycles(r)},
      {"growth_all_yx", growth(r, "all_yx", "teleindication groups")},
      {"growth_telemetry", growth(r, "telemetry", "changed groups")},
      {"creation", creation(r)},
      {"instances", instances(r)},
      {"memory_blocks", memory_blocks(r)},
      {"allocations", allocations(r)},
      {"comparison", comparison(r)},
      {"scale", scale.empty() ? "" : scale_section(scale)},
      {"zelhost_poll", zelhostPath.empty()
                           ? ""
                           : zelhost_poll(load(zelhostPath), load_poll_counts(zelhostCountsPath))},
  };
  if (!templatePath.empty()) {
    std::string page = read_file(templatePath);
    if (!fill(page, sections)) return 2;
    fmt::print("{}", page);
  } else {
    for (const char *name : {"targets", "cycles", "growth_all_yx", "growth_telemetry", "creation",
                             "instances", "memory_blocks", "allocations", "comparison"}) {
      if (!sections[name].empty()) fmt::print("{}\n", sections[name]);
    }
  }
  if (!dataDir.empty()) {
    for (const char *kind : {"all_yx", "telemetry", "create"}) write_series(r.runs, dataDir, kind);
  }
  return check && r.memory.missed ? 1 : 0;
}
