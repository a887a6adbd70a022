// SPDX-License-Identifier: MIT
#include "commands/command_router.h"

#include <zel/zelmdi.h>

namespace zelhost {

// Walks the queue of one device and hands each queued telecontrol to the owner of its exact
// number, or else to the device's rest owner; with neither, the command stays as it is.
void CommandRouter::route(int devNo, int64_t now_ms) {
  auto owners = devices_.find(devNo);
  if (owners == devices_.end() || !host_.has_commands(devNo)) return;
  for (standin::Command *cmd : host_.commands(devNo)) {
    if (cmd->rec.byCmdType != ZEL_CMD_TYPE_YK || cmd->state != ZEL_CMD_STATE_QUEUED) continue;
    auto own = owners->second.by_no.find(cmd->rec.iPointNo);
    CommandOwner *owner = own != owners->second.by_no.end() ? own->second : owners->second.rest;
    if (owner) owner->take(devNo, *cmd, now_ms);
  }
}

}  // namespace zelhost
