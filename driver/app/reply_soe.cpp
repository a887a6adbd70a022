// SPDX-License-Identifier: MIT
// SOE reply (0xA6): header (5) and one 20-byte entry per event, in queue order;
// n = 5 + 20k.
//
// The SOE queue is read through soeCursor, which the host advances with every record
// fetched: a fetched record is consumed whether or not it yields an entry. Fetching
// stops once the reply holds KZ_S_SOE_ENTRIES_MAX entries, so the part stays within one
// frame, or after KZ_S_HOST_WALK_MAX records, whatever the host's cursor does; the flag
// at offset 4 is asked of the host after the records were taken and tells the master
// that more wait.
#include "app/reply_parts.h"

enum {
  KZ_S_SOE_ENTRY_LEN = 20,
  KZ_S_SOE_ENTRY_PAD = 9,  // zero bytes that close an entry
  KZ_S_SOE_ENTRIES_MAX =
      (static_cast<int>(KZ_S_MAX_APP_LEN) - KZ_S_REPLY_HEADER_LEN) / KZ_S_SOE_ENTRY_LEN,  // 12
  KZ_S_SOE_FLAG_OFFSET = 4,
  KZ_S_SOE_BLOCK_LEN = KZ_S_SOE_ENTRIES_MAX * KZ_S_SOE_ENTRY_LEN,
};

// One fetched record; returns 1 when it wrote an entry at `at`. The position byte is the
// low byte of OrderInGroup: a negative position is not above 7 and goes out as such.
static int put_soe_entry(const pts_lookups_t *lk, const zel_soe_t *rec, uint8_t *at) {
  const kz_s_point_t *p = app_yx_entry_of_no(lk, rec->iYxNo);
  if (p == nullptr || p->OrderInGroup > APP_YX_GROUP_BITS - 1) return 0;
  if (pts_yx_in_group(lk, p) == 0) return 0;
  uint8_t state = static_cast<uint8_t>(rec->byState & 1u);
  zel_datetime_t dt;
  memset(&dt, 0, sizeof dt);
  zel_timestamp_to_datetime(rec->stamp, &dt);
  app_store_date(at, &dt);
  link_store_u16le(at + APP_DATE_LEN, static_cast<uint16_t>(dt.iMillisecond & 0xFFFF));
  at[8] = app_low8(p->GroupNo);
  at[9] = app_low8(p->OrderInGroup);
  at[10] = state;
  memset(at + 11, 0, KZ_S_SOE_ENTRY_PAD);
  return 1;
}

// The entries are written into a block taken for the most a reply holds; what they
// leave of it is given back.
static void put_soe_entries(kz_s_chan_t *c, link_writer_t *w) {
  if (zel_yx_soe_has2(c->devNo, c->soeCursor) == 0) return;
  const pts_lookups_t lk = pts_lookups_of(c);
  uint8_t spare[KZ_S_SOE_BLOCK_LEN];
  uint8_t *block = link_reserve_or(w, KZ_S_SOE_BLOCK_LEN, spare);
  uint8_t *at = block;
  int entries = 0;
  for (int fetched = 0; entries < KZ_S_SOE_ENTRIES_MAX && fetched < KZ_S_HOST_WALK_MAX; ++fetched) {
    const void *rec = zel_yx_soe_get2(c->devNo, &c->soeCursor);
    if (rec == nullptr) break;
    if (put_soe_entry(&lk, static_cast<const zel_soe_t *>(rec), at) == 0) continue;
    ++entries;
    at += KZ_S_SOE_ENTRY_LEN;
  }
  if (block != spare) link_give_back(w, (KZ_S_SOE_ENTRIES_MAX - entries) * KZ_S_SOE_ENTRY_LEN);
}

KZ_S_EXPORT void kz_s_app_tx_soe_ex(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  link_writer_t w = app_reply_begin(chan, FC_SOE);  // its flag is rewritten below
  put_soe_entries(chan, &w);
  chan->bSoePending = zel_yx_soe_has2(chan->devNo, chan->soeCursor) != 0 ? 1 : 0;
  link_set_u8(&w, KZ_S_SOE_FLAG_OFFSET, chan->bSoePending);
  link_finish(chan, &w);
}
