// SPDX-License-Identifier: MIT
// Rigs of scale: creation and release of large instances, and many instances in one
// process.
#include <malloc.h>

#include <cstdlib>
#include <memory>

#include "floors.h"
#include "rigs.h"
#include "stage.h"

namespace kzbench {

namespace {

// Creation reads the configuration only: no values.
class CreateRig : public Rig {
 public:
  explicit CreateRig(int points) : stage_(1, per_family(points), false) {
    if (!stage_.create_all()) std::abort();
    bytes_ = driver_bytes(stage_.chans[0].h);
    stage_.free_all();
  }
  void driver() override {
    Channel &c = stage_.chans[0];
    zel_protocol_free(zel_protocol_create(c.taskRec, c.devRec, c.chanRec));
    stage_.host.take_logs();
  }
  int warmup_steps() const override { return 1; }
  std::vector<std::pair<std::string, double>> figures() const override {
    return {{"driver_bytes", static_cast<double>(bytes_)}};
  }

 private:
  Stage stage_;
  size_t bytes_ = 0;
};

// Resident memory is read before the host is set up, after it, and after the driver
// instances are created: per instance, the process as a whole and the drivers' part.
// Memory that earlier rigs gave back is first returned to the system, so that the
// growth shows.
size_t trimmed_resident_bytes() {
  malloc_trim(0);
  return resident_bytes();
}

class InstancesRig : public Rig {
 public:
  explicit InstancesRig(int instances)
      : rssStart_(trimmed_resident_bytes()),
        stage_(std::make_unique<Stage>(instances, example_station(), false)),
        rssHost_(resident_bytes()) {
    if (!stage_->create_all()) std::abort();
    rssDrivers_ = resident_bytes();
    blocks_ = driver_blocks(stage_->chans[0].h);
  }
  void driver() override { zel_protocol_loop(next().h); }
  void floor() override { floor_idle(next()); }
  std::vector<std::pair<std::string, double>> figures() const override {
    double n = static_cast<double>(stage_->chans.size());
    auto d = [](size_t v) { return static_cast<double>(v); };
    return {{"driver_bytes", d(blocks_.total())},
            {"bytes_handle", d(blocks_.handle)},
            {"bytes_instance", d(blocks_.instance)},
            {"bytes_tables", d(blocks_.tables)},
            {"bytes_nodes", d(blocks_.nodes)},
            {"bytes_index", d(blocks_.index)},
            {"rss_per_instance", d(rssDrivers_ - rssStart_) / n},
            {"rss_drivers_per_instance", d(rssDrivers_ - rssHost_) / n}};
  }

 private:
  Channel &next() {
    Channel &c = stage_->chans[turn_];
    turn_ = turn_ + 1 == stage_->chans.size() ? 0 : turn_ + 1;
    return c;
  }

  size_t rssStart_;
  std::unique_ptr<Stage> stage_;
  size_t rssHost_;
  size_t rssDrivers_ = 0;
  DriverBlocks blocks_;
  size_t turn_ = 0;
};

}  // namespace

std::unique_ptr<Rig> create_rig(int pointsPerFamily) {
  return std::make_unique<CreateRig>(pointsPerFamily);
}

std::unique_ptr<Rig> instances_rig(int instances) {
  return std::make_unique<InstancesRig>(instances);
}

}  // namespace kzbench
