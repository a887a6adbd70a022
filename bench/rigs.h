// SPDX-License-Identifier: MIT
// The rigs behind the cases (cases.h): passes that answer one request, and the scale
// rigs (creation, many instances).
#ifndef KZ_BENCH_RIGS_H
#define KZ_BENCH_RIGS_H

#include <memory>

#include "cases.h"

namespace kzbench {

// A pass that finds no request, on the example station.
std::unique_ptr<Rig> idle_rig();
// Request-to-reply cycles: one pass that reads the request and sends the answer.
std::unique_ptr<Rig> time_sync_rig();
std::unique_ptr<Rig> empty_reply_rig();
// Telemetry of a full group of 32, with changes waiting in that many teleindication
// groups (0 to 98).
std::unique_ptr<Rig> telemetry_rig(int changedGroups);
// All teleindication with that many configured groups of 8 points.
std::unique_ptr<Rig> all_yx_rig(int groups);
std::unique_ptr<Rig> energy_rig();
std::unique_ptr<Rig> soe_rig(int events);
// A select that the supervision confirms in the same pass.
std::unique_ptr<Rig> select_rig();

// Creation and release of an instance with that many points in each family.
std::unique_ptr<Rig> create_rig(int pointsPerFamily);
// That many instances of the example station in one process, one idle pass each in
// turn.
std::unique_ptr<Rig> instances_rig(int instances);

}  // namespace kzbench

#endif  // KZ_BENCH_RIGS_H
