// SPDX-License-Identifier: MIT
// Function codes of requests and replies, and the length field each request must carry.
#ifndef KZ_S_FUNC_CODES_H
#define KZ_S_FUNC_CODES_H

#include <stdint.h>

enum {
  FC_TIME_SYNC = 0xA0,
  FC_TIME_MEASURE = 0xA1,
  FC_YC_CHGYX = 0xA2,
  FC_ALL_YX = 0xA3,
  FC_UNKNOWN_A4 = 0xA4,  // has no name of its own: answered like an unknown code
  FC_DD = 0xA5,
  FC_SOE = 0xA6,
  FC_CALL_SETTING = 0xA7,
  FC_SETTING_PRESET = 0xA8,
  FC_SETTING_PRESET_CANCEL = 0xA9,
  FC_SET_SETTING = 0xAA,
  FC_YK_SEL = 0xAB,
  FC_YK_CANCEL = 0xAC,
  FC_YK_EXE = 0xAD,
};

enum { LINK_LEN_ANY = -1 };  // every length accepted, data ignored

// The length field a request of this code must carry exactly, or LINK_LEN_ANY. The
// lengths count the 4 bytes of length field, function code and address, then the data.
static inline int32_t link_required_len(uint8_t code) {
  switch (code) {
    case FC_TIME_SYNC:
      return 10;  // 6 date bytes, ignored
    case FC_YC_CHGYX:
      return 5;  // group number
    case FC_ALL_YX:
      return 4;
    case FC_DD:
      return 5;  // group number
    case FC_YK_SEL:
      return 6;  // telecontrol number, action
    case FC_YK_CANCEL:
      return 5;  // telecontrol number
    case FC_YK_EXE:
      return 5;  // telecontrol number
    default:
      return LINK_LEN_ANY;
  }
}

#endif  // KZ_S_FUNC_CODES_H
