// SPDX-License-Identifier: MIT
// An integrator's program: includes the driver's public header, links libkz_s.so and
// calls the frame checksum.
#include <stdio.h>

#include <kz_s/kz_s.h>

int main(void) {
  // EB 90 04 00 A3 01 A8 00: the sum covers the length field, function code and address.
  static const uint8_t request[] = {0x04, 0x00, 0xA3, 0x01};
  // Bytes of 0x80 and above add as 128 to 255.
  static const uint8_t high[] = {0xFF, 0xFF, 0x02};
  int failed = 0;
  if (MakeCS16(request, 4) != 0x00A8) {
    printf("MakeCS16(04 00 A3 01) = 0x%04X, want 0x00A8\n", MakeCS16(request, 4));
    failed = 1;
  }
  if (MakeCS16(high, 3) != 0x0200) {
    printf("MakeCS16(FF FF 02) = 0x%04X, want 0x0200\n", MakeCS16(high, 3));
    failed = 1;
  }
  return failed;
}
