// SPDX-License-Identifier: MIT
#include "api/station_json.h"

#include <cmath>
#include <cstring>

#include "api/worker_job.h"

namespace zelhost {

namespace {

using nlohmann::json;
using standin::Family;

json fault_json(const FaultSettings &f, const FaultCounts &c) {
  return {{"down", f.down},
          {"delay_ms", f.delay_ms},
          {"drop_rate", f.drop_rate},
          {"corrupt_rate", f.corrupt_rate},
          {"seed", f.seed},
          {"dropped_bytes", c.dropped},
          {"corrupted_bytes", c.corrupted},
          {"delayed_frames", c.delayed},
          {"refused_connections", c.refused}};
}

// Starts from null and not valid, which is what stays when there is no task or its table has no
// such `appno`.
json value_json(const standin::Task *task, Family f, int appno) {
  json v = {{"value", nullptr}, {"valid", false}};
  if (!task) return v;
  auto read = [&](const auto &values) {
    const auto *at = values.find(appno);
    if (!at) return;
    auto r = at->read();
    v["value"] = r.value;
    v["valid"] = r.flag != 0;
  };
  if (f == Family::yc) read(task->yc);
  if (f == Family::yx) read(task->yx);
  if (f == Family::dd) read(task->dd);
  // Any state other than 0 shows as 1, so a stored 3 reads as 1. The number test comes first
  // because `value` is still null for a point not found, and `get<int>` on null would throw.
  if (v["value"].is_number() && f == Family::yx) v["value"] = v["value"].get<int>() != 0 ? 1 : 0;
  return v;
}

json point_of(const StationParts &p, size_t outstation, Family f, const Point &pt) {
  const ServedOutstation &so = p.outstations[outstation];
  json j = {{"appno", pt.appno}, {"group", pt.group}, {"order", pt.order}};
  if (f == Family::yk) {
    // A control has no value of its own to read, so it shows the teleindication it is linked to in
    // place of `value` and `valid`.
    j["linked_yx"] = pt.linked ? json(*pt.linked) : json(nullptr);
  } else {
    json v = value_json(p.host->task_by_handle(so.config->task.handle), f, pt.appno);
    j["value"] = v["value"];
    j["valid"] = v["valid"];
  }
  j["source"] = pt.source ? json(p.station->sources[static_cast<size_t>(pt.source->source)].name)
                          : json(nullptr);
  // Only a simulated outstation can take a written value, and only for a point without a gateway
  // source; a control is never writable.
  j["writable"] = f != Family::yk && !pt.source && so.plant != nullptr;
  return j;
}

}  // namespace

std::vector<std::vector<size_t>> channels_by_worker(const StationParts &p) {
  // Sized by worker, not by what the channels name, so a worker without channels has an empty list
  // and position k still belongs to worker k.
  std::vector<std::vector<size_t>> by(p.workers.size());
  for (size_t i = 0; i < p.channels.size(); ++i) by[p.channels[i].worker].push_back(i);
  return by;
}

std::optional<std::vector<ChannelSnap>> snapshot_channels(
    const StationParts &p, const std::vector<std::vector<size_t>> &by_worker) {
  using Part = std::vector<std::pair<size_t, ChannelSnap>>;
  // The job carries pointers instead of copies of the lists, so `p.channels` and `by_worker` have
  // to stay in place and unchanged for as long as a job may run.
  const std::vector<ServedChannel> *channels = &p.channels;
  const std::vector<std::vector<size_t>> *mine = &by_worker;
  auto parts = on_every_worker<Part>(p.workers, [channels, mine](size_t k) {
    Part part;
    for (size_t i : (*mine)[k]) {
      const Channel &ch = *(*channels)[i].channel;
      part.push_back({i, {ch.state(), ch.fault().settings(), ch.fault().counts()}});
    }
    return part;
  });
  if (!parts) return std::nullopt;
  // The parts come grouped by worker; the index kept with each snapshot puts it back in channel
  // order. With channels 0 and 2 on one worker and 1 on another, the parts hold 0, 2 and 1, and
  // `all` holds 0, 1, 2.
  std::vector<ChannelSnap> all(p.channels.size());
  for (Part &part : *parts)
    for (auto &[i, snap] : part) all[i] = std::move(snap);
  return all;
}

const char *family_name(Family f) { return standin::to_string(f); }

std::optional<Family> family_of(const std::string &name) {
  // Compares with the names `family_name` gives, so the two functions agree in both directions; an
  // unknown name gives nothing.
  for (Family f : {Family::yc, Family::yx, Family::yk, Family::dd})
    if (name == family_name(f)) return f;
  return std::nullopt;
}

// Whatever changes while the driver runs comes from `snap`; from the channel itself only its
// number and device are asked.
json channel_json(const StationParts &p, size_t index, const ChannelSnap &snap) {
  const ServedChannel &sc = p.channels[index];
  const ChannelState &s = snap.state;
  return {{"number", sc.channel->number()},
          {"device", sc.channel->device()},
          {"outstation", sc.outstation},
          {"worker", sc.worker},
          {"link_up", s.link_up},
          {"peer", s.peer.empty() ? json(nullptr) : json(s.peer)},
          {"comm_ok", s.comm_ok},
          {"idle_s", s.idle_s},
          {"frames_in", s.frames_in},
          {"frames_out", s.frames_out},
          {"errors", s.counters.errors},
          {"warnings", s.counters.warnings},
          {"changes_waiting", s.changes_waiting},
          {"soe_waiting", s.soe_waiting},
          {"dropped", s.dropped},
          {"fault", snap.fault.any() ? fault_json(snap.fault, snap.faults) : json(nullptr)}};
}

// `channels` has to be the full snapshot in the order of `p.channels`, since the outstation's
// channel indices are used on both.
json outstation_json(const StationParts &p, size_t index,
                     const std::vector<ChannelSnap> &channels) {
  const ServedOutstation &so = p.outstations[index];
  size_t up = 0;
  bool fault = false;
  json numbers = json::array();
  for (size_t c : so.channels) {
    up += channels[c].state.link_up ? 1 : 0;
    fault = fault || channels[c].fault.any();
    numbers.push_back(p.channels[c].channel->number());
  }
  // Zero is tested first: an outstation without channels has `up` equal to its size as well, and
  // would otherwise show as "up". One link of two gives "partial".
  const char *link = up == 0 ? "down" : up == so.channels.size() ? "up" : "partial";
  // Filled by the family's enum value and read back by fixed position below, which relies on yc,
  // yx, yk and dd having the values 0 to 3 in that order.
  size_t counts[4];
  for (Family f : {Family::yc, Family::yx, Family::yk, Family::dd})
    counts[static_cast<int>(f)] = points(*so.config, f).size();
  // The task name is converted from GBK because the JSON library takes strings as UTF-8, and by
  // default throws on other bytes when it writes them out.
  return {{"index", index},
          {"name", standin::gbk_to_utf8(so.config->task.name)},
          {"handle", so.config->task.handle},
          {"channels", numbers},
          {"link", link},
          {"master", up > 0},
          {"fault", fault},
          {"simulated", so.plant != nullptr},
          {"points", {{"yc", counts[0]}, {"yx", counts[1]}, {"yk", counts[2]}, {"dd", counts[3]}}}};
}

const Point *find_point(const Outstation &o, Family f, int appno) {
  // Searches in list order, so the first of two points with the same number is the one found.
  for (const Point &pt : points(o, f))
    if (pt.appno == appno) return &pt;
  return nullptr;
}

json points_json(const StationParts &p, size_t outstation, Family f) {
  json out = json::array();
  for (const Point &pt : points(*p.outstations[outstation].config, f))
    out.push_back(point_of(p, outstation, f, pt));
  return out;
}

std::optional<json> point_json(const StationParts &p, size_t outstation, Family f, int appno) {
  const Point *pt = find_point(*p.outstations[outstation].config, f, appno);
  if (!pt) return std::nullopt;
  return point_of(p, outstation, f, *pt);
}

json soe_json(const StationParts &p, size_t outstation, int64_t after, size_t limit) {
  const ServedOutstation &so = p.outstations[outstation];
  json records = json::array();
  // Without a channel there is no device to ask: the answer is then device -1, `next` 0 and no
  // records.
  int device = so.channels.empty() ? -1 : p.channels[so.channels[0]].channel->device();
  standin::Device *d = device < 0 ? nullptr : p.host->device(device);
  int64_t next = 0;
  if (d) {
    // Held over the whole loop, so that the sequence numbers and the positions in `records`
    // computed from them stay in step while the queue is in use elsewhere.
    std::lock_guard<std::mutex> hold(d->soe.lock);
    next = d->soe.next_seq();
    // The highest of three bounds wins: after what the caller has, not before the oldest record
    // kept, and at most `limit` from the end. With `first_seq` 40, `next` 100 and `limit` 20,
    // `after` 90 starts at 91 and gives nine records, while `after` 10 starts at 80 and gives
    // twenty. An `after` of 99 gives none.
    int64_t from = std::max({after + 1, d->soe.first_seq, next - static_cast<int64_t>(limit)});
    for (int64_t seq = from; seq < next; ++seq) {
      const zel_soe_t &r = d->soe.records[static_cast<size_t>(seq - d->soe.first_seq)];
      int64_t stamp = 0;
      // Copied bytewise, so the field's type and alignment in the record do not matter.
      std::memcpy(&stamp, r.stamp, sizeof stamp);
      records.push_back(
          {{"seq", seq}, {"yx_no", r.iYxNo}, {"state", r.byState & 1}, {"time_ms", stamp}});
    }
  }
  // `next` is one past the newest record, so a caller goes on from here by asking with `after` set
  // to `next` - 1.
  return {{"device", device}, {"next", next}, {"records", records}};
}

json sources_json(const std::vector<Gateway::SourceView> &sources) {
  json out = json::array();
  for (const Gateway::SourceView &s : sources) {
    const PollStats &st = s.stats;
    // Stays null until a period has been measured, which also keeps the mean from dividing by
    // zero.
    json period = nullptr;
    if (st.periods) {
      // Mean and deviation come from running sums, without the single periods. Periods of 900 and
      // 1100 ms give a mean of 1000 and a mean square of 1,010,000, hence a deviation of 100.
      // Rounding can bring the difference just below zero when the periods are nearly equal; the
      // clamp keeps the square root from giving NaN.
      double n = static_cast<double>(st.periods), mean = st.sum_ms / n;
      period = {{"min_ms", st.min_ms},
                {"mean_ms", mean},
                {"max_ms", st.max_ms},
                {"sd_ms", std::sqrt(std::max(0.0, st.sum_squares / n - mean * mean))}};
    }
    out.push_back({{"name", s.name},
                   {"device", s.device},
                   {"state", s.state},
                   {"since_ms", s.since_ms ? json(s.since_ms) : json(nullptr)},
                   {"polls", st.polls},
                   {"failed", st.failed},
                   {"period", period}});
  }
  return out;
}

json backlog_json(bool durable, const std::vector<EventLog::Backlog> &backlog) {
  json by = json::array();
  size_t total = 0;
  for (const EventLog::Backlog &b : backlog) {
    // The total counts the records held; those dropped are shown per queue only.
    total += b.records;
    by.push_back({{"device", b.device},
                  {"queue", b.queue == standin::Queue::change ? "change" : "soe"},
                  {"records", b.records},
                  {"dropped", b.dropped}});
  }
  return {{"store", durable}, {"records", total}, {"queues", by}};
}

}  // namespace zelhost
