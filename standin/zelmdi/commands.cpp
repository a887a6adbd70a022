// SPDX-License-Identifier: MIT
// Command queue of a device, with states and per-requester acknowledgements.
//
// A new command from a requester replaces that requester's earlier one, so the first
// acknowledged command a driver finds for itself is always its latest. Handles are
// looked up in the Host's index of live commands, never by walking the queues. A
// device's queue is changed by its own thread only; the index, which every device's
// thread changes, is taken under the Host's commands lock.
#include <standin/host.h>
#include <zel/zelmdi.h>

using standin::Command;
using standin::Device;
using standin::Host;

namespace {

Device *device_of(int devNo) { return Host::current_device(devNo); }

Command *command_of(void *handle) {
  Host *host = Host::current();
  return host && handle ? host->command_by_handle(handle) : nullptr;
}

}  // namespace

extern "C" {

ZEL_API int zel_cmd_put(int devNo, zel_cmd_t *cmd, void *requester) {
  Host *host = Host::current();
  if (!host || !cmd) return 0;
  host->push_command(devNo, *cmd, requester, ZEL_CMD_STATE_QUEUED);
  // A long-running host keeps only the latest records, like its queues.
  auto &history = host->device(devNo)->put_history;
  history.push_back(*cmd);
  if (history.size() > host->queue_capacity()) history.erase(history.begin());
  return 1;
}

ZEL_API int zel_cmd_has(int devNo) {
  Device *d = device_of(devNo);
  return d && !d->commands.empty() ? 1 : 0;
}

ZEL_API void *zel_cmd_first(int devNo) {
  Device *d = device_of(devNo);
  return d && !d->commands.empty() ? &d->commands.front().rec : nullptr;
}

ZEL_API void *zel_cmd_next(int devNo, void *cmd) {
  Host *host = Host::current();
  return host ? host->next_command(devNo, cmd) : nullptr;
}

ZEL_API int zel_cmd_get_state(void *cmd) {
  Command *c = command_of(cmd);
  return c ? c->state : 0;
}

ZEL_API void *zel_cmd_get_ack(void *cmd, void *requester) {
  Command *c = command_of(cmd);
  if (!c) return nullptr;
  auto it = c->acks.find(requester);
  return it == c->acks.end() ? nullptr : &it->second;
}

}  // extern "C"

namespace standin {

std::vector<Command *> Host::commands(int devNo) {
  std::vector<Command *> out;
  if (Device *d = device(devNo)) {
    for (Command &c : d->commands) out.push_back(&c);
  }
  return out;
}

const std::vector<zel_cmd_t> &Host::put_history(int devNo) {
  add_device(devNo);
  return device(devNo)->put_history;
}

Command *Host::command_by_handle(const void *handle) {
  std::lock_guard<std::mutex> hold(commands_lock_);
  auto it = command_by_handle_.find(handle);
  return it == command_by_handle_.end() ? nullptr : &*it->second.it;
}

void *Host::next_command(int devNo, const void *handle) {
  Device *d = device(devNo);
  std::list<Command>::iterator it;
  {
    std::lock_guard<std::mutex> hold(commands_lock_);
    auto found = command_by_handle_.find(handle);
    if (found == command_by_handle_.end() || found->second.device != d) return nullptr;
    it = found->second.it;
  }
  auto next = std::next(it);
  return next == d->commands.end() ? nullptr : &next->rec;
}

bool Host::has_commands(int devNo) {
  Device *d = device(devNo);
  return d && !d->commands.empty();
}

void Host::erase_command(CommandSlot slot) {
  {
    std::lock_guard<std::mutex> hold(commands_lock_);
    command_by_handle_.erase(&slot.it->rec);
  }
  slot.device->commands.erase(slot.it);
}

Command *Host::push_command(int devNo, const zel_cmd_t &rec, void *requester, int state) {
  add_device(devNo);
  Device *d = device(devNo);
  for (auto it = d->commands.begin(); requester && it != d->commands.end();) {
    auto here = it++;
    if (here->requester == requester) erase_command({d, here});
  }
  Command &c = d->commands.emplace_back();
  c.rec = rec;
  c.requester = requester;
  c.state = state;
  c.id = next_command_id();
  ++d->commands_put;
  std::lock_guard<std::mutex> hold(commands_lock_);
  command_by_handle_[&c.rec] = {d, std::prev(d->commands.end())};
  return &c;
}

void Host::set_state(Command *cmd, int state) {
  if (cmd) cmd->state = state;
}

void Host::set_ack(Command *cmd, void *requester, int32_t result) {
  if (cmd) cmd->acks[requester] = zel_ack_t{result};
}

bool Host::acknowledge(int devNo, void *requester, int32_t result) {
  Device *d = device(devNo);
  if (!d) return false;
  for (Command &c : d->commands) {
    if (c.requester == requester) {
      c.state = ZEL_CMD_STATE_ANSWERED;
      c.acks[requester] = zel_ack_t{result};
      return true;
    }
  }
  return false;
}

void Host::remove_command(Command *cmd) {
  std::optional<CommandSlot> slot;
  if (cmd) {
    std::lock_guard<std::mutex> hold(commands_lock_);
    auto found = command_by_handle_.find(&cmd->rec);
    if (found != command_by_handle_.end()) slot = found->second;
  }
  if (slot) erase_command(*slot);
}

}  // namespace standin
