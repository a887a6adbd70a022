// SPDX-License-Identifier: MIT
// Function codes of requests and replies.
#ifndef KZ_S_FUNC_CODES_H
#define KZ_S_FUNC_CODES_H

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

#endif  // KZ_S_FUNC_CODES_H
