// SPDX-License-Identifier: MIT
// A small outstation played by the tests on a loopback port, right in every way but the
// one fault it is given: it reads its line as a station must (resynchronising after a bad
// checksum, dropping wrong and short lengths), answers every poll from the points of the
// station the check writes (faulty_station_toml()), runs telecontrol with devices that
// answer at once (or never), ends telecontrol by the file's YkRespTimeout and YkLifeCycle,
// and records the changes and SOE records of the teleindication points its devices
// switch. It serves until destroyed.
#pragma once

#include <memory>
#include <string>

namespace kzm::test {

enum class Fault {
  none,
  checksum,            // the all-teleindication reply's checksum is one too high
  length,              // the energy reply is one byte short
  address,             // every reply carries address 01, whatever the request's
  packing,             // telemetry values packed with the nibbles of the middle byte swapped
  select_echo,         // a positive select confirmation carries action 00
  yc_clamped,          // telemetry clamped to -2048..2047 instead of sent as its low 12 bits
  yx_bit_order,        // teleindication status bytes with position 0 in bit 7
  dd_byte_order,       // energy counters most significant byte first
  changed_stale,       // a changed group carries the status it had before the change
  changed_duplicates,  // a group stands in the changed block once per change
  soe_identity,        // SOE entries with group and position swapped
  soe_year,            // SOE entries with the year less 1900 instead of 2000
  soe_flag_never,      // the SOE flag is always 0
  soe_flag_count,      // the SOE flag carries the number of records waiting (at most 255)
  clock_hour,          // the time sync reply an hour ahead
  clock_century,       // the time sync reply with the year less 1900
  yk_length,           // selects and cancels of any length are answered
  whole_frame_drop,    // a frame with a bad checksum is dropped whole, not one byte
  one_frame_a_read,    // what a read brought behind the frame it answered is dropped
  long_length_waits,   // a length above 1020 is dropped only once 1024 bytes are in
  short_buffer,        // frames above 512 bytes are dropped
  fixed_empty_length,  // codes of any length are answered only at length 4
  // Mistakes a regular station hides (groups 0 to n-1, numbers in table order, ...):
  soe_place_from_appno,  // SOE entries placed at group appno / 8, position appno % 8
  yk_number_is_index,    // a telecontrol number taken as the place in the sorted table
  last_group_dropped,    // telemetry and energy group 255, teleindication group 193 as 0
  group_by_index,        // telemetry group n answered with the n-th configured group
  yc_rounded,            // telemetry values rounded instead of truncated
  dd_signed_clamp,       // counters above 2^31 - 1 sent as 7FFFFFFF
  changed_one_bit,       // a changed group carries the switched point's bit alone
  // Mistakes in the telecontrol state machine:
  cancel_keeps_selection,     // a confirmed cancel leaves the telecontrol in progress
  execute_keeps_selection,    // so does a confirmed execute
  refusal_clears,             // a refused request ends the telecontrol in progress
  conf_number_of_request,     // confirmations carry the request's number, not the select's
  reselect_keeps_action,      // a select over one in progress keeps the first action
  reconnect_keeps_selection,  // a new master finds the selection of the one before
  yk_address,                 // telecontrol confirmations carry address 01
  // Mistakes in SOE and time sync:
  time_sync_echo,    // the time sync reply carries the request's time
  soe_time_late,     // SOE entries stamped when the SOE reply is built
  soe_flag_stale,    // an SOE reply's flag says whether records waited before it
  soe_reply_11,      // at most 11 entries an SOE reply
  conf_flag_zero,    // telecontrol confirmations carry the SOE flag 0
  soe_counter_8bit,  // at most 255 records wait; more are lost
  // Mistakes in the telecontrol timers:
  resp_from_select,      // YkRespTimeout counted from the select, not the execute
  resp_one_early,        // YkRespTimeout runs out a second early
  select_never_expires,  // YkLifeCycle never ends a confirmed select
};

class FaultyStation {
 public:
  explicit FaultyStation(Fault fault);
  ~FaultyStation();
  FaultyStation(const FaultyStation&) = delete;
  FaultyStation& operator=(const FaultyStation&) = delete;

  std::string address() const;  // "127.0.0.1:<port>"

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The station file of the points the double serves: kzmaster check --make-station's.
std::string faulty_station_toml();

}  // namespace kzm::test
