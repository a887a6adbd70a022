// SPDX-License-Identifier: MIT
// Field devices behind a gateway station: the [[source]] entries of the station file (a
// Modbus device on TCP or on a serial line) and, per point, where on such a device the
// point's value lives and how its registers become a value, or where a telecontrol
// writes. Everything here has passed the reader's checks: tables suit the family, types
// suit the table, and every address of a run lies within 0 to 65535.
#ifndef ZELHOST_POINT_SOURCE_H
#define ZELHOST_POINT_SOURCE_H

#include <string>

namespace zelhost {

enum class SourceKind { modbus_tcp, modbus_rtu };

struct SourceConfig {
  std::string name;
  SourceKind kind = SourceKind::modbus_tcp;
  std::string address = "127.0.0.1";  // modbus-tcp
  int port = 502;
  std::string device;  // modbus-rtu: serial path
  int baud = 9600;
  char parity = 'N';  // 'N', 'E', 'O', as the Modbus library takes it
  int data_bits = 8;
  int stop_bits = 1;
  int unit = 1;  // unit identifier (slave address)
  int poll_ms = 1000;
  int timeout_ms = 1000;       // for one answer
  int retries = 1;             // further attempts of a request that got no answer
  int reconnect_min_ms = 500;  // back-off while the device is away, doubling up to the maximum
  int reconnect_max_ms = 10000;
  int line = 0;
};

// The four Modbus data tables.
enum class ModbusTable { coils, discrete_inputs, input_registers, holding_registers };

// What the registers of a point hold: one bit (a coil, a discrete input or a bit of a
// register), a 16-bit word or a pair of words.
enum class ValueType { bit, int16, uint16, int32, uint32, float32 };
enum class WordOrder { high_first, low_first };

inline bool is_register_table(ModbusTable t) {
  return t == ModbusTable::input_registers || t == ModbusTable::holding_registers;
}
inline int words_of(ValueType t) {
  return t == ValueType::int32 || t == ValueType::uint32 || t == ValueType::float32 ? 2 : 1;
}

struct PointSource {
  int source = 0;  // index into Station::sources
  ModbusTable table = ModbusTable::holding_registers;
  int address = 0;  // protocol address, from 0
  ValueType type = ValueType::uint16;
  WordOrder word_order = WordOrder::high_first;
  int bit = -1;                      // yx from a register: the bit, 0 (least significant) to 15
  double scale = 1.0, offset = 0.0;  // yc: value = raw * scale + offset
  bool wire_unsigned = false;        // yc: sent as 0 to 4095 rather than -2048 to 2047
  bool invert = false;               // yx
  // yk on a coil: close writes on, open off; with a pulse, close pulses `address` and
  // open pulses `open_address` (on, pulse_ms, off). yk on a holding register: close
  // writes close_value, open writes open_value.
  int pulse_ms = 0;
  int open_address = -1;
  int close_value = 1, open_value = 0;
  // Where the point's entry is, for messages about it at run time.
  std::string field;  // "yc[3]"
  int line = 0, column = 0;
};

// Text for messages: "holding registers", "coils", ...
const char *table_name(ModbusTable t);

}  // namespace zelhost

#endif  // ZELHOST_POINT_SOURCE_H
