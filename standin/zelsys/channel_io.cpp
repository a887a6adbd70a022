// SPDX-License-Identifier: MIT
// Channel byte I/O: what the driver reads and sends, and the open/closed state.
#include <algorithm>

#include <standin/host.h>
#include <zel/zelsys.h>

using standin::Channel;
using standin::Host;

namespace {

// Each entry point resolves its handle or record to a Channel of the current Host and answers 0
// when there is none. Bytes queued by feed leave from the front of rx through getbuf, while putbuf
// appends whole frames to sent, which take_sent hands over and empties.
Channel *channel_of(zel_protocol_t *h) {
  Host *host = Host::current();
  if (!host || !h) return nullptr;
  return host->channel_by_record(h->pChanRec);
}

}  // namespace

extern "C" {

ZEL_API int zel_protocol_getbuf(zel_protocol_t *h, uint8_t *dst, int room) {
  Channel *ch = channel_of(h);
  if (!ch || !dst || room <= 0) return 0;
  ++ch->getbuf_calls;
  if (ch->read_hook) return ch->read_hook(dst, room);
  // With 5 bytes queued and room for 3, three are copied and erased and two stay for the next
  // call; an empty queue gives 0.
  size_t n = std::min(ch->rx.size(), static_cast<size_t>(room));
  std::copy_n(ch->rx.begin(), n, dst);
  ch->rx.erase(ch->rx.begin(), ch->rx.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<int>(n);
}

ZEL_API int zel_protocol_putbuf(zel_protocol_t *h, const uint8_t *frame, int len) {
  Channel *ch = channel_of(h);
  if (!ch || !frame || len <= 0) return 0;
  ++ch->frames_sent;
  if (ch->keep_sent) ch->sent.emplace_back(frame, frame + len);
  if (ch->on_send) ch->on_send(frame, len);
  return len;
}

ZEL_API int zel_channel_isopen(void *chanRec) {
  Host *host = Host::current();
  Channel *ch = host ? host->channel_by_record(chanRec) : nullptr;
  return ch && ch->open ? 1 : 0;
}

}  // extern "C"

namespace standin {

void Host::set_open(int chanNo, bool open) { channel(chanNo).open = open; }

void Host::feed(int chanNo, const std::vector<uint8_t> &bytes) {
  Channel &ch = channel(chanNo);
  ch.rx.insert(ch.rx.end(), bytes.begin(), bytes.end());
}

std::vector<std::vector<uint8_t>> Host::take_sent(int chanNo) {
  std::vector<std::vector<uint8_t>> out;
  out.swap(channel(chanNo).sent);
  return out;
}

}  // namespace standin
