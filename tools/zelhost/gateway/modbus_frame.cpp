// SPDX-License-Identifier: MIT
#include "gateway/modbus_frame.h"

#include <fmt/format.h>

namespace zelhost {

namespace {

constexpr size_t kTcpHeader = 7;  // transaction, protocol, length, unit
// An exception answer carries the request's function with this bit set: function 03 refused comes
// back as 0x83.
constexpr uint8_t kExceptionBit = 0x80;
// A request holds a coil's value as 1 or 0, but the frame carries 0xFF00 or 0, so request_frame
// and check_pdu must both convert it.
constexpr uint16_t kCoilOn = 0xFF00;

bool is_read(uint8_t function) { return function >= 1 && function <= 4; }

// The bytes of values a read of `r` brings.
size_t value_bytes(const ModbusRequest &r) {
  // Bits are packed eight to a byte, rounded up: 10 coils take (10 + 7) / 8 = 2 bytes, 10
  // registers take 20.
  return r.function <= 2 ? (r.value + 7u) / 8u : 2u * r.value;
}

uint16_t word_at(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void put_word(std::vector<uint8_t> &out, uint16_t w) {
  out.push_back(static_cast<uint8_t>(w >> 8));
  out.push_back(static_cast<uint8_t>(w & 0xFF));
}

ModbusAnswer mismatch(std::string why) {
  return {ModbusAnswerKind::mismatch, 0, std::move(why), {}};
}

// The PDU of an answer to `r`.
ModbusAnswer check_pdu(const ModbusRequest &r, const uint8_t *pdu, size_t n) {
  // Tested before the plain function check, which would report a refusal as a wrong function.
  if (n >= 1 && pdu[0] == (r.function | kExceptionBit)) {
    if (n != 2) return mismatch(fmt::format("an exception answer of {} bytes, not 2", n));
    return {ModbusAnswerKind::exception, pdu[1], "", {}};
  }
  if (n < 1 || pdu[0] != r.function)
    return mismatch(
        fmt::format("an answer of function {:02}, not {:02}", n ? pdu[0] : 0, r.function));
  ModbusAnswer a{ModbusAnswerKind::answered, 0, "", {}};
  if (is_read(r.function)) {
    size_t want = value_bytes(r);
    // The byte count must agree with both the request and the bytes that came: 3 registers need
    // pdu[1] == 6 and n == 8. The loop below relies on this to stay inside the PDU.
    if (n < 2 || pdu[1] != want || n != 2 + want)
      return mismatch(
          fmt::format("an answer of {} bytes of values, not {}", n < 2 ? 0 : n - 2, want));
    a.values.resize(r.value);
    // Bits come lowest first: item 10 is bit 2 of pdu[3]. Registers are two bytes each, high byte
    // first.
    for (size_t i = 0; i < a.values.size(); ++i)
      a.values[i] = r.function <= 2 ? static_cast<uint16_t>(pdu[2 + i / 8] >> (i % 8) & 1u)
                                    : word_at(pdu + 2 + 2 * i);
    return a;
  }
  // A write is answered by its echo, so the value is compared in its wire form.
  uint16_t value = r.function == 5 && r.value ? kCoilOn : r.value;
  if (n != 5 || word_at(pdu + 1) != r.address || word_at(pdu + 3) != value)
    return mismatch("an answer that does not repeat the write");
  return a;
}

}  // namespace

ModbusRequest read_request(ModbusTable table, int address, int count) {
  // Indexed by the enum's numeric value: a change to the order of ModbusTable must be made here
  // too.
  static constexpr uint8_t kFunction[] = {1, 2, 4, 3};  // by ModbusTable
  // Address and count must already fit 16 bits, as the casts drop the rest: 65536 would become 0.
  return {kFunction[static_cast<int>(table)], static_cast<uint16_t>(address),
          static_cast<uint16_t>(count)};
}

ModbusRequest coil_write(int address, bool on) {
  return {5, static_cast<uint16_t>(address), static_cast<uint16_t>(on ? 1 : 0)};
}

ModbusRequest register_write(int address, uint16_t value) {
  return {6, static_cast<uint16_t>(address), value};
}

// Bitwise CRC, shifting right with the reflected polynomial 0xA001 from a start of 0xFFFF.
uint16_t rtu_crc(const uint8_t *data, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b)
      crc = crc & 1u ? static_cast<uint16_t>(crc >> 1 ^ 0xA001) : crc >> 1;
  }
  return crc;
}

std::vector<uint8_t> request_frame(Framing f, uint8_t unit, uint16_t transaction,
                                   const ModbusRequest &r) {
  std::vector<uint8_t> out;
  if (f == Framing::tcp) {
    put_word(out, transaction);
    put_word(out, 0);
    put_word(out, 6);  // unit, function, address, value
  }
  out.push_back(unit);
  out.push_back(r.function);
  put_word(out, r.address);
  put_word(out, r.function == 5 && r.value ? kCoilOn : r.value);
  if (f == Framing::rtu) {
    // Computed before its own bytes are appended, so that it covers just the unit and the PDU.
    uint16_t crc = rtu_crc(out.data(), out.size());
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
  }
  return out;
}

size_t longest_answer(Framing f, const ModbusRequest &r) {
  // A write's echo is function, address and value, 5 bytes. A read of 10 registers has a PDU of 22
  // bytes: 29 in all on TCP, 25 on RTU. A 2-byte exception PDU is shorter than either.
  size_t pdu = is_read(r.function) ? 2 + value_bytes(r) : 5;
  return f == Framing::tcp ? kTcpHeader + pdu : 1 + pdu + 2;
}

size_t answer_length(Framing f, const uint8_t *frame, size_t have, std::string &why) {
  if (f == Framing::tcp) {
    if (have < kTcpHeader) return kTcpHeader;
    uint16_t length = word_at(frame + 4);
    // The length counts the unit and at least a function, hence 2. The upper bound keeps the
    // total, 6 + length, within kMaxAdu, the size of the caller's buffer.
    if (length < 2 || length > kMaxAdu - 6) {
      why = fmt::format("an answer whose header gives a length of {}", length);
      return 0;
    }
    return 6 + size_t{length};
  }
  if (have < 2) return 2;
  uint8_t function = frame[1];
  // Unit, function, exception code and two CRC bytes.
  if (function & kExceptionBit) return 5;
  if (function == 5 || function == 6) return 8;
  if (!is_read(function)) {
    why = fmt::format("an answer of function {:02}", function);
    return 0;
  }
  // The third byte counts the value bytes; the other 5 are unit, function, the count itself and
  // the CRC. The largest count, 255, gives 260, just kMaxAdu.
  return have < 3 ? 3 : 5 + size_t{frame[2]};
}

ModbusAnswer check_answer(Framing f, uint8_t unit, uint16_t transaction, const ModbusRequest &r,
                          const uint8_t *frame, size_t n) {
  if (f == Framing::tcp) {
    if (n < kTcpHeader + 1) return mismatch(fmt::format("an answer of {} bytes", n));
    if (uint16_t t = word_at(frame); t != transaction)
      return mismatch(fmt::format("an answer to transaction {}, not {}", t, transaction));
    if (uint16_t p = word_at(frame + 2); p != 0)
      return mismatch(fmt::format("an answer with protocol id {}, not 0", p));
    if (frame[6] != unit)
      return mismatch(fmt::format("an answer from unit {}, not unit {}", frame[6], unit));
    return check_pdu(r, frame + kTcpHeader, n - kTcpHeader);
  }
  if (n < 4) return mismatch(fmt::format("an answer of {} bytes", n));
  // The CRC is checked before the unit, so that a damaged unit byte is reported as damage and not
  // as another device's answer.
  if (rtu_crc(frame, n - 2) != (frame[n - 2] | frame[n - 1] << 8))
    return mismatch("an answer with a wrong CRC");
  if (frame[0] != unit)
    return mismatch(fmt::format("an answer from unit {}, not unit {}", frame[0], unit));
  return check_pdu(r, frame + 1, n - 3);
}

}  // namespace zelhost
