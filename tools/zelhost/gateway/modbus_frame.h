// SPDX-License-Identifier: MIT
// The frames of the gateway's Modbus requests and answers, built and checked here rather
// than by the Modbus library, so that an answer is taken only when it answers the
// request sent: from the unit asked, on TCP with the transaction and protocol
// identifiers of the request, with the request's function and the length it calls for.
//
// Modbus/TCP: a 7-byte header (transaction id, protocol id 0, the length of what follows,
// unit) before the PDU. RTU: the unit, the PDU, a CRC-16 low byte first.
#ifndef ZELHOST_MODBUS_FRAME_H
#define ZELHOST_MODBUS_FRAME_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "station/point_source.h"

namespace zelhost {

enum class Framing { tcp, rtu };

inline constexpr size_t kMaxAdu = 260;

// One request of the gateway: a read of `count` items from `address` (functions 01 to
// 04), or a write of `value` (05 a coil, 06 a register).
struct ModbusRequest {
  uint8_t function = 0;
  uint16_t address = 0;
  uint16_t value = 0;  // the count of a read, the value of a write (05: 0 or 1)
};

ModbusRequest read_request(ModbusTable table, int address, int count);
ModbusRequest coil_write(int address, bool on);
ModbusRequest register_write(int address, uint16_t value);

// The whole frame of a request to `unit`; `transaction` is the TCP header's.
std::vector<uint8_t> request_frame(Framing f, uint8_t unit, uint16_t transaction,
                                   const ModbusRequest &r);

// The most bytes an answer to `r` can have (a read's values, or the echo of a write).
size_t longest_answer(Framing f, const ModbusRequest &r);

// How many bytes the answer whose first `have` bytes are at `frame` has in all, as far as
// those bytes tell: never more than the answer's length, so that reading up to it never
// reads into what follows. 0 with `why` when the bytes cannot begin an answer.
size_t answer_length(Framing f, const uint8_t *frame, size_t have, std::string &why);

enum class ModbusAnswerKind {
  answered,   // values read, or the write echoed
  exception,  // the device refuses: `exception` holds its code
  mismatch,   // no answer to this request: `why` says what differs
};

struct ModbusAnswer {
  ModbusAnswerKind kind = ModbusAnswerKind::mismatch;
  int exception = 0;
  std::string why;
  std::vector<uint16_t> values;  // a read's: registers, or bits as 0 and 1
};

// Checks a whole answer (of answer_length's bytes) against the request it should answer.
ModbusAnswer check_answer(Framing f, uint8_t unit, uint16_t transaction, const ModbusRequest &r,
                          const uint8_t *frame, size_t n);

// The CRC-16 of RTU frames.
uint16_t rtu_crc(const uint8_t *data, size_t n);

}  // namespace zelhost

#endif  // ZELHOST_MODBUS_FRAME_H
