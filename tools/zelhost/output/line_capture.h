// SPDX-License-Identifier: MIT
// Line capture: the bytes of every channel as they passed the line, received and sent,
// in a pcap file for Wireshark (the dissector in tools/wireshark reads it). Link type
// USER0 (147); each record starts with an 8-byte header: "KZ", version 1, direction
// (0: master to station, 1: station to master), channel number (32-bit big-endian),
// then the bytes. Received bytes are recorded in the pieces the line delivered them in,
// sent frames whole. Records are written in batches (flush), so the file can be read
// while zelhost runs and is complete when it stops.
#ifndef ZELHOST_LINE_CAPTURE_H
#define ZELHOST_LINE_CAPTURE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/output_file.h"

namespace zelhost {

class LineCapture {
 public:
  // Creates the file (output_open.h) and writes its header; false with `error` when it
  // cannot. Nothing is recorded before.
  bool open(const OutputPath &path, bool follow_symlinks, std::string &error);

  bool is_open() const { return file_ != nullptr; }
  // Bytes that passed the line at `when`.
  void record(std::chrono::system_clock::time_point when, int chanNo, bool from_station,
              const uint8_t *data, size_t n);
  void flush() {
    if (file_) file_->flush();
  }

 private:
  void write(const std::vector<uint8_t> &bytes);

  std::unique_ptr<OutputFile> file_;
};

}  // namespace zelhost

#endif  // ZELHOST_LINE_CAPTURE_H
