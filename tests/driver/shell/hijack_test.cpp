// SPDX-License-Identifier: MIT
// A host that defines functions named like the driver's own cannot replace them: this
// executable exports a MakeCS16 that returns 0, a framing that frames nothing and
// transmit and receive steps that do nothing, yet the driver still answers a poll with
// the right frame and its pass still reads and records the request.
#include <gtest/gtest.h>

#include <zel/zel_protocol.h>

#include "station.h"

extern "C" {
// Exported from the executable (ENABLE_EXPORTS), so that a driver whose calls to its own
// functions went through the dynamic symbol table would reach these instead.
__attribute__((visibility("default"))) uint16_t MakeCS16(const uint8_t *, int32_t) { return 0; }
__attribute__((visibility("default"))) void kz_s_link_txproc(struct kz_s_chan *, const uint8_t *,
                                                             uint8_t) {}
__attribute__((visibility("default"))) void protocol_tx(zel_protocol_t *) {}
__attribute__((visibility("default"))) void protocol_rx(zel_protocol_t *) {}
__attribute__((visibility("default"))) void kz_s_app_txproc(struct kz_s_chan *) {}
}

namespace {

TEST(Hijack, HostFunctionsNamedLikeTheDriversChangeNothing) {
  kztest::Station st;
  st.yx(10, 0, 0);
  ASSERT_TRUE(st.create());
  st.host.set_yx(kztest::Station::kTask, 10, true);
  // All teleindication: the reply carries group 0's status byte 01, framed and summed by
  // the driver's own functions.
  const std::vector<std::string> sent = st.exchange_hex("EB 90 04 00 A3 01 A8 00");
  ASSERT_EQ(sent.size(), 1u);
  kztest::Bytes want = kztest::hex("C7 00 A3 01 00 01");
  want.resize(199, 0);
  EXPECT_EQ(sent[0], kztest::to_hex(kztest::frame_of(want)));
}

}  // namespace
