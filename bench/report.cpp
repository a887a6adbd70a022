// SPDX-License-Identifier: MIT
// kz_bench_report: the tables of docs/performance.md from kz_bench's JSON output.
//
//   kz_bench_report <results.json> [--data <dir>] [--check]
//
// Prints, in Markdown: each cycle against its floor with the target ratio, how the
// all-teleindication and telemetry costs grow, creation against the number of points,
// many instances with their memory, and the allocations per iteration. With --data it
// writes the series as whitespace-separated columns for bench/plot.gp. With --check it
// exits 1 when a pass allocated or an instance holds 16 KiB or more: facts that do not
// depend on the machine's speed, unlike the timing targets, which are only reported.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <fmt/core.h>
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

std::string ns_text(double ns) {
  if (ns >= 1e6) return fmt::format("{:.2f} ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.2f} µs", ns / 1e3);
  return fmt::format("{:.0f} ns", ns);
}

struct Verdict {
  bool missed = false;
  std::string mark(bool ok) {
    missed = missed || !ok;
    return ok ? "met" : "**missed**";
  }
};

struct CycleRow {
  const char *name;
  const char *what;
  double target;
};

const CycleRow kCycles[] = {
    {"idle_pass", "idle pass (open channel, no bytes)", 1.5},
    {"time_sync", "time sync", 2},
    {"empty_reply", "empty reply (time measurement)", 2},
    {"telemetry:0", "telemetry of a full group, no change", 2},
    {"telemetry:98", "telemetry of a full group, 98 changed groups", 2},
    {"all_yx:194", "all teleindication, 194 groups of 8", 2},
    {"energy", "energy of a full group", 2},
    {"soe:12", "SOE with 12 events", 2},
    {"select", "select, confirmed", 2},
};

void print_cycles(const std::map<std::string, Run> &runs, Verdict &v) {
  fmt::print("| pass | driver | floor | driver / floor | target |\n|---|---:|---:|---:|---|\n");
  for (const CycleRow &row : kCycles) {
    const Run *d = find(runs, std::string(row.name) + "/driver");
    const Run *f = find(runs, std::string(row.name) + "/floor");
    if (d == nullptr || f == nullptr) continue;
    double ratio = d->ns / f->ns;
    fmt::print("| {} | {} | {} | {:.2f} | ≤ {} {} |\n", row.what, ns_text(d->ns), ns_text(f->ns),
               ratio, row.target, v.mark(ratio <= row.target));
  }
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

void print_growth(const std::map<std::string, Run> &runs, const std::string &kind, const char *size,
                  Verdict &v) {
  auto driver = series(runs, kind, "driver"), floor = series(runs, kind, "floor"),
       search = series(runs, kind, "search");
  if (driver.empty()) return;
  fmt::print("\n| {} | driver | floor | with searches |\n|---:|---:|---:|---:|\n", size);
  for (const auto &[n, ns] : driver)
    fmt::print("| {} | {} | {} | {} |\n", n, ns_text(ns), ns_text(floor[n]), ns_text(search[n]));
  if (kind == "all_yx" && driver.count(194) && driver.count(20)) {
    double r = driver[194] / driver[20], rs = search[194] / search[20];
    fmt::print(
        "\n194 groups against 20: {:.2f} times (target ≤ 12, {}); with the searches {:.2f} "
        "times.\n",
        r, v.mark(r <= 12), rs);
  }
}

void print_creation(const std::map<std::string, Run> &runs, Verdict &v) {
  auto driver = series(runs, "create", "driver");
  if (driver.empty()) return;
  fmt::print(
      "\n| points per family | creation and release | driver memory | allocations |\n"
      "|---:|---:|---:|---:|\n");
  for (const auto &[n, ns] : driver) {
    const Run *r = find(runs, fmt::format("create:{}/driver", n));
    fmt::print("| {} | {} | {:.0f} KiB | {:.0f} |\n", n, ns_text(ns),
               r->counters.at("driver_bytes") / 1024, r->counters.at("allocs_per_iter"));
  }
  if (driver.count(10000) && driver.count(1000)) {
    double r = driver[10000] / driver[1000];
    double bound = 10000 * std::log(10000.0) / (1000 * std::log(1000.0));
    fmt::print("\n10,000 points against 1,000: {:.2f} times (n log n: {:.2f}, {}).\n", r, bound,
               v.mark(r <= bound));
  }
}

void print_instances(const std::map<std::string, Run> &runs, Verdict &v) {
  if (series(runs, "instances", "driver").empty()) return;
  fmt::print(
      "\n| instances | pass | floor | driver / floor | driver memory per instance | "
      "resident per instance (process) | resident per instance (drivers) |\n"
      "|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int n : {1000, 10000}) {
    const Run *d = find(runs, fmt::format("instances:{}/driver", n));
    const Run *f = find(runs, fmt::format("instances:{}/floor", n));
    if (d == nullptr || f == nullptr) continue;
    double bytes = d->counters.at("driver_bytes");
    fmt::print("| {} | {} | {} | {:.2f} | {:.0f} B (< 16 KiB {}) | {:.0f} B | {:.0f} B |\n", n,
               ns_text(d->ns), ns_text(f->ns), d->ns / f->ns, bytes, v.mark(bytes < 16384),
               d->counters.at("rss_per_instance"), d->counters.at("rss_drivers_per_instance"));
  }
}

void print_allocations(const std::map<std::string, Run> &runs, Verdict &v) {
  double most = 0;
  std::string where = "none";
  for (const auto &[name, run] : runs) {
    if (name.rfind("create:", 0) == 0 || !name.ends_with("/driver")) continue;
    double a = run.counters.count("allocs_per_iter") ? run.counters.at("allocs_per_iter") : 0;
    if (a > most) most = a, where = name;
  }
  fmt::print("\nDriver allocations per pass, most in any case: {} ({}; {}).\n", most, where,
             v.mark(most == 0));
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

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kz_bench_report <results.json> [--data <dir>] [--check]\n");
    return 2;
  }
  std::string dataDir;
  bool check = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) dataDir = argv[++i];
    if (arg == "--check") check = true;
  }
  std::map<std::string, Run> runs = load(argv[1]);
  Verdict timing, memory;
  print_cycles(runs, timing);
  print_growth(runs, "all_yx", "teleindication groups", timing);
  print_growth(runs, "telemetry", "changed groups", timing);
  print_creation(runs, timing);
  print_instances(runs, memory);
  print_allocations(runs, memory);
  if (!dataDir.empty()) {
    for (const char *kind : {"all_yx", "telemetry", "create"}) write_series(runs, dataDir, kind);
  }
  return check && memory.missed ? 1 : 0;
}
