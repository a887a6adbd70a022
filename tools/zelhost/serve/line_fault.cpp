// SPDX-License-Identifier: MIT
#include "serve/line_fault.h"

namespace zelhost {

// Applies the fault settings to the byte stream: spoil() drops or alters bytes in both directions,
// and pass_out() also queues frames that must wait. One timer serves the whole queue, set for its
// front frame and armed again after each batch. Every call of set() with a byte rate seeds the
// generator afresh, so the same seed and traffic repeat the same choices.
void LineFault::set(const FaultSettings &s) {
  settings_ = s;
  active_ = s.any();
  if (s.drop_rate > 0 || s.corrupt_rate > 0)
    rng_ = std::make_unique<std::mt19937>(s.seed);
  else
    rng_.reset();
  if (s.delay_ms <= 0) {
    // What was held back goes out now, in order, as the plain line would have sent it.
    while (!held_.empty()) {
      deliver_(held_.front().bytes.data(), held_.front().bytes.size());
      held_.pop_front();
    }
    disarm();
  }
}

void LineFault::spoil(std::vector<uint8_t> &bytes) {
  if (!rng_) return;  // made by set() exactly when bytes are to be dropped or spoiled
  std::uniform_real_distribution<double> chance(0, 1);
  std::uniform_int_distribution<int> flip(1, 255);
  size_t kept = 0;
  for (uint8_t b : bytes) {
    if (settings_.drop_rate > 0 && chance(*rng_) < settings_.drop_rate) {
      ++counts_.dropped;
      continue;
    }
    if (settings_.corrupt_rate > 0 && chance(*rng_) < settings_.corrupt_rate) {
      // The mask is never 0, so the byte surely changes: 0x68 with mask 0x01 becomes 0x69.
      b = static_cast<uint8_t>(b ^ flip(*rng_));
      ++counts_.corrupted;
    }
    // Compacts in place: kept never passes the byte being read.
    bytes[kept++] = b;
  }
  bytes.resize(kept);
}

void LineFault::pass_out(const uint8_t *data, size_t n) {
  if (settings_.down) return;
  std::vector<uint8_t> bytes(data, data + n);
  spoil(bytes);
  if (bytes.empty()) return;
  if (settings_.delay_ms <= 0 && held_.empty()) return deliver_(bytes.data(), bytes.size());
  ++counts_.delayed;
  held_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.delay_ms),
                   std::move(bytes)});
  arm();
}

void LineFault::arm() {
  if (armed_ || held_.empty()) return;
  armed_ = true;
  timer_.expires_at(held_.front().due);
  timer_.async_wait([this, round = rounds_](asio::error_code ec) {
    // Cancelling cannot recall a handler already queued with success, so the round number tells it
    // that it is stale.
    if (ec || round != rounds_) return;  // cancelled, or armed again since
    armed_ = false;
    auto now = std::chrono::steady_clock::now();
    // Stops at the first frame not yet due, so a later frame with a shorter delay waits behind it
    // and order holds.
    while (!held_.empty() && held_.front().due <= now) {
      // Taken off the queue first, so the bytes outlive a forget() called from within deliver_.
      Held h = std::move(held_.front());
      held_.pop_front();
      deliver_(h.bytes.data(), h.bytes.size());
    }
    arm();
  });
}

void LineFault::forget() {
  held_.clear();
  disarm();
}

void LineFault::disarm() {
  ++rounds_;
  armed_ = false;
  timer_.cancel();
}

}  // namespace zelhost
