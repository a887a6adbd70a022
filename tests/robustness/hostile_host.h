// SPDX-License-Identifier: MIT
// A hostile host inside the test executable. It defines the zel_* functions whose
// answers the driver acts on, exported from the executable so that they take precedence
// over the stand-in, as a foreign host's do. Without a fault switched on, each forwards
// to the stand-in's own function; with one, it answers as a broken or malicious host
// would. The faults are process-wide, like the host's functions; a Hostility scope
// switches them on for one test and off again.
#ifndef KZ_TEST_HOSTILE_HOST_H
#define KZ_TEST_HOSTILE_HOST_H

#include <cstdint>
#include <optional>

namespace hostile {

struct Faults {
  // Every call that returns a pointer returns null: points, value handles, attributes,
  // queue records, commands, acknowledgements.
  bool null_everywhere = false;
  // zel_yx_chg_has2, zel_yx_soe_has2 and zel_cmd_has report records whatever is queued.
  bool claims_records = false;
  // Every *_ext_count reports this.
  std::optional<int> point_count;
  // zel_protocol_getbuf reports this count: above 0 after copying what it has (at most
  // the room offered), 0 or less without copying anything.
  std::optional<int> getbuf_count;
  // zel_task_get_attr_pro returns an attribute at every index: "YkLifeCycle" with the
  // index as value.
  bool attrs_without_end = false;
  // The queue calls return the same record again and again and leave the cursor alone:
  // a change or an SOE record of this yx number.
  std::optional<int> stuck_change;
  std::optional<int> stuck_soe;
  // zel_cmd_next returns the command it was given.
  bool stuck_commands = false;
  // Value, date and time calls report success and fill nothing.
  bool silent_values = false;
};

struct Calls {
  uint64_t attr = 0;
  uint64_t chg_get2 = 0;
  uint64_t soe_get2 = 0;
  uint64_t cmd_next = 0;
};

// Within one scheduling pass, stuck calls give up after this many answers (they return
// null) and mark the driver as looping, so that a test fails instead of hanging.
constexpr uint64_t kPatience = 100000;

class Hostility {
 public:
  explicit Hostility(const Faults &f);
  ~Hostility();
  Hostility(const Hostility &) = delete;
  Hostility &operator=(const Hostility &) = delete;

  // The faults in force; a test may change them between passes.
  Faults &faults();
  const Calls &calls() const;
  // A stuck call ran out of patience.
  bool looped() const;
  // Starts the call counts again.
  void recount();
};

}  // namespace hostile

#endif  // KZ_TEST_HOSTILE_HOST_H
