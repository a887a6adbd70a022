// SPDX-License-Identifier: MIT
// A small outstation played by the tests on a loopback port, right in every way but the
// one fault it is given: it reads its line as a station must (resynchronising after a bad
// checksum, dropping wrong and short lengths), answers every poll from a fixed point set
// (faulty_station_toml() describes it as a station file) and runs telecontrol with devices
// that answer at once. It serves until destroyed.
#pragma once

#include <memory>
#include <string>

namespace kzm::test {

enum class Fault {
  none,
  checksum,     // the all-teleindication reply's checksum is one too high
  length,       // the energy reply is one byte short
  address,      // every reply carries address 01, whatever the request's
  packing,      // telemetry values packed with the nibbles of the middle byte swapped
  select_echo,  // a positive select confirmation carries action 00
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

// The station file of the points the double serves, simulation off.
std::string faulty_station_toml();

}  // namespace kzm::test
