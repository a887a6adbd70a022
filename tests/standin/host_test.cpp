// SPDX-License-Identifier: MIT
// The stand-in host behaves as a real host would where drivers rely on it.
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <standin/host.h>
#include <zel/zelmdi.h>
#include <zel/zelsys.h>

namespace {

using standin::Host;

TEST(StandinQueues, CursorsReadIndependentlyAndResumeAtOldestAfterLoss) {
  Host host;
  host.set_queue_capacity(3);
  // The pushes get sequence numbers 0 to 4; a capacity of 3 keeps 2, 3 and 4, which are yx 3, 4
  // and 5.
  for (int yx = 1; yx <= 5; ++yx) host.push_change(7, yx);  // 1 and 2 dropped

  int fresh = 0;
  // Cursor 0 lies before the oldest kept number and still counts as having records. The read skips
  // to number 2, returns yx 3 and leaves the cursor one past it, at 3; the two skipped numbers
  // give a single log line.
  ASSERT_TRUE(zel_yx_chg_has2(7, fresh));
  auto *r = static_cast<zel_yx_chg_t *>(zel_yx_chg_get2(7, &fresh));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->iYxNo, 3);  // resumed at the oldest kept record
  EXPECT_EQ(fresh, 3);
  auto logs = host.take_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].text.find("lost 2"), std::string::npos);

  // Number 4 is yx 5, the newest. Reading it moves this cursor to 5, the end, where a further read
  // gives null.
  int other = 4;  // a second reader is not disturbed by the first
  EXPECT_EQ(static_cast<zel_yx_chg_t *>(zel_yx_chg_get2(7, &other))->iYxNo, 5);
  EXPECT_EQ(zel_yx_chg_get2(7, &other), nullptr);
  EXPECT_FALSE(zel_yx_chg_has2(7, other));
  EXPECT_EQ(zel_yx_soe_get2(99, &other), nullptr);  // unknown device
}

// A cursor names the next number to read, so on_taken reports the number taken plus one. SOE
// numbers 1 and 2 survive a capacity of 2 and are reported as 2 and 3; the change queue's number 0
// is reported as 1.
TEST(StandinQueues, PushesGiveSequenceNumbersAndTakesReportTheReadersCursor) {
  Host host;
  host.set_queue_capacity(2);
  std::vector<std::tuple<int, standin::Queue, int64_t>> taken;
  host.on_taken = [&](int devNo, standin::Queue q, int64_t cursor) {
    taken.emplace_back(devNo, q, cursor);
  };
  EXPECT_EQ(host.push_soe(7, 1, true, zel_datetime_t{}), 0);
  EXPECT_EQ(host.push_soe(7, 2, true, zel_datetime_t{}), 1);
  EXPECT_EQ(host.push_soe(7, 3, true, zel_datetime_t{}), 2);  // the first is dropped
  EXPECT_EQ(host.push_change(7, 3), 0);                       // each queue counts on its own
  int soe = 0, change = 0;
  ASSERT_NE(zel_yx_soe_get2(7, &soe), nullptr);  // the oldest kept, number 1
  ASSERT_NE(zel_yx_soe_get2(7, &soe), nullptr);
  EXPECT_EQ(zel_yx_soe_get2(7, &soe), nullptr);  // nothing left: no take
  ASSERT_NE(zel_yx_chg_get2(7, &change), nullptr);
  EXPECT_EQ(taken, (std::vector<std::tuple<int, standin::Queue, int64_t>>{
                       {7, standin::Queue::soe, 2},
                       {7, standin::Queue::soe, 3},
                       {7, standin::Queue::change, 1}}));
}

TEST(StandinQueues, SoeRecordCarriesStateAndStampAtTheirOffsets) {
  Host host;
  host.push_soe(7, 42, true, zel_datetime_t{2026, 3, 5, 0, 14, 7, 9, 250});
  int cursor = 0;
  auto *rec = static_cast<const uint8_t *>(zel_yx_soe_get2(7, &cursor));
  ASSERT_NE(rec, nullptr);
  int32_t yxNo = 0;  // in the processor's own byte order, like every host record
  std::memcpy(&yxNo, rec, sizeof yxNo);
  EXPECT_EQ(yxNo, 42);
  EXPECT_EQ(rec[16] & 1, 1);
  zel_datetime_t dt{};
  ASSERT_TRUE(zel_timestamp_to_datetime(rec + 56, &dt));
  EXPECT_EQ(dt.iYear, 2026);
  EXPECT_EQ(dt.iMonth, 3);
  EXPECT_EQ(dt.iDay, 5);
  EXPECT_EQ(dt.iHour, 14);
  EXPECT_EQ(dt.iMinute, 7);
  EXPECT_EQ(dt.iSecond, 9);
  EXPECT_EQ(dt.iMillisecond, 250);
}

// --- named readers ----------------------------------------------------------------------

// The yx number of the next SOE record channel `reader` takes, or -1; the cursor starts at
// 0 every time, as after a reset of the driver.
int take_soe(int reader, int devNo = 7) {
  standin::ReaderScope scope(reader);
  int cursor = 0;
  auto *rec = static_cast<const zel_soe_t *>(zel_yx_soe_get2(devNo, &cursor));
  return rec ? rec->iYxNo : -1;
}

TEST(StandinReaders, APositionOfTheHostsOwnThatOnlyAConfirmationMovesForGood) {
  Host host;
  host.add_reader(5, 7);
  host.add_reader(6, 7);
  for (int yx = 1; yx <= 3; ++yx) host.push_soe(7, yx, true, zel_datetime_t{});
  EXPECT_EQ(take_soe(5), 1);
  EXPECT_EQ(take_soe(5), 2);  // the driver's cursor 0 does not take it back
  host.confirm(5, 7, standin::Queue::soe, 1);
  host.rewind(5, 7);  // the reply with record 2 was never written
  EXPECT_EQ(take_soe(5), 2);
  EXPECT_EQ(take_soe(5), 3);
  EXPECT_EQ(take_soe(5), -1);
  EXPECT_EQ(take_soe(6), 1);  // the other reader has its own place
  {
    standin::ReaderScope scope(6);
    EXPECT_TRUE(zel_yx_soe_has2(7, 0));
    EXPECT_FALSE(zel_yx_chg_has2(7, 0));
  }
  // A reader not on the device, and no reader, read by the cursor.
  int cursor = 2;
  EXPECT_EQ(static_cast<zel_soe_t *>(zel_yx_soe_get2(7, &cursor))->iYxNo, 3);
  EXPECT_EQ(take_soe(9), 1);
  standin::Host::Position p = host.position(5, 7, standin::Queue::soe);
  EXPECT_EQ((std::tuple{p.next, p.confirmed, p.end}), (std::tuple{3, 1, 3}));
}

TEST(StandinReaders, RecordsDroppedBeforeEveryReaderHadThemAreCountedAndLoggedOnceARun) {
  Host host;
  host.set_queue_capacity(2);
  host.add_reader(5, 7);
  host.add_reader(6, 7);
  for (int yx = 1; yx <= 5; ++yx) host.push_soe(7, yx, true, zel_datetime_t{});
  EXPECT_EQ(host.dropped(7, standin::Queue::soe), 3u);
  auto logs = host.take_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].text,
            "standin: device 7 SOE queue full at 2 records: the oldest, not yet delivered to "
            "every reader, are dropped (1 so far)");
  // Once both have everything, a drop costs nothing; the next run is logged again.
  for (int reader : {5, 6}) host.confirm(reader, 7, standin::Queue::soe, 5);
  host.push_soe(7, 6, true, zel_datetime_t{});
  EXPECT_EQ(host.dropped(7, standin::Queue::soe), 3u);
  host.push_soe(7, 7, true, zel_datetime_t{});
  host.push_soe(7, 8, true, zel_datetime_t{});
  EXPECT_EQ(host.dropped(7, standin::Queue::soe), 4u);
  EXPECT_EQ(host.take_logs().size(), 1u);
  // Records a backlog keeps are not lost with the window.
  host.set_backed(7, standin::Queue::soe, 100);
  for (int yx = 9; yx <= 12; ++yx) host.push_soe(7, yx, true, zel_datetime_t{});
  EXPECT_EQ(host.dropped(7, standin::Queue::soe), 4u);
  EXPECT_EQ(take_soe(5), 11);  // 6 to 10 are in no backlog here
}

TEST(StandinReaders, AReaderBehindTheWindowReadsTheBacklogWhichStaysForTheEntryPoint) {
  Host host;
  host.set_queue_capacity(2);
  host.add_reader(5, 7);
  std::vector<Host::BacklogRecord> kept;  // 3 and 4 were dropped from it
  for (int64_t seq : {0, 1, 2, 5, 6, 7})
    kept.push_back({seq, 100 + static_cast<int>(seq), true, 0});
  int reads = 0;
  host.backlog = [&](int devNo, standin::Queue q, int64_t from, size_t max,
                     std::vector<Host::BacklogRecord> &out) {
    ++reads;
    EXPECT_EQ((std::tuple{devNo, q}), (std::tuple{7, standin::Queue::soe}));
    for (const Host::BacklogRecord &b : kept)
      if (b.seq >= from && out.size() < max) out.push_back(b);
  };
  for (int seq = 0; seq < 10; ++seq) host.push_soe(7, 100 + seq, true, zel_datetime_t{});
  host.set_backed(7, standin::Queue::soe, 10);
  std::vector<const zel_soe_t *> got;
  {
    standin::ReaderScope scope(5);
    int cursor = 0;
    while (auto *rec = static_cast<const zel_soe_t *>(zel_yx_soe_get2(7, &cursor)))
      got.push_back(rec);
    std::vector<int> numbers;
    for (const zel_soe_t *rec : got) numbers.push_back(rec->iYxNo);  // all still in place
    EXPECT_EQ(numbers, (std::vector<int>{100, 101, 102, 105, 106, 107, 108, 109}));
  }
  EXPECT_EQ(reads, 1);
  // What was not confirmed is offered again after a rewind.
  host.confirm(5, 7, standin::Queue::soe, 6);
  host.rewind(5, 7);
  EXPECT_EQ(take_soe(5), 106);
  EXPECT_EQ(take_soe(5), 107);
  EXPECT_EQ(take_soe(5), 108);
  EXPECT_EQ(reads, 1);
  // Once its next entry point let go of them, a rewind reads them again.
  host.rewind(5, 7);
  EXPECT_EQ(take_soe(5), 106);
  EXPECT_EQ(reads, 2);
}

TEST(StandinCommands, NewCommandOfARequesterReplacesItsEarlierOne) {
  Host host;
  int a = 0, b = 0;
  zel_cmd_t cmd{};
  cmd.byCmdType = ZEL_CMD_TYPE_YK;
  cmd.iOperation = 1;
  zel_cmd_put(7, &cmd, &a);
  zel_cmd_put(7, &cmd, &b);
  cmd.iOperation = 2;
  zel_cmd_put(7, &cmd, &a);

  auto cmds = host.commands(7);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0]->requester, &b);
  EXPECT_EQ(cmds[1]->requester, &a);
  EXPECT_EQ(cmds[1]->rec.iOperation, 2);
  EXPECT_EQ(host.put_history(7).size(), 3u);
  EXPECT_EQ(host.device(7)->commands_put, 3u) << "a replaced command was put all the same";

  void *first = zel_cmd_first(7);
  EXPECT_EQ(*static_cast<uint8_t *>(first), ZEL_CMD_TYPE_YK);
  void *second = zel_cmd_next(7, first);
  EXPECT_EQ(zel_cmd_next(7, second), nullptr);
  EXPECT_EQ(zel_cmd_get_state(second), ZEL_CMD_STATE_QUEUED);
  EXPECT_EQ(zel_cmd_get_ack(second, &a), nullptr);

  ASSERT_TRUE(host.acknowledge(7, &a, 5));
  EXPECT_EQ(zel_cmd_get_state(second), ZEL_CMD_STATE_ANSWERED);
  auto *ack = static_cast<zel_ack_t *>(zel_cmd_get_ack(second, &a));
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->iResult, 5);
  EXPECT_EQ(zel_cmd_get_ack(second, &b), nullptr);  // acknowledgements are per requester
}

// The handle of a command that left the queue is unknown from then on (until its
// memory serves a new command), and a handle is followed only on its own device.
TEST(StandinCommands, HandlesOfCommandsThatLeftTheQueueAreUnknown) {
  Host host;
  int a = 0, b = 0, c = 0;
  zel_cmd_t cmd{};
  cmd.byCmdType = ZEL_CMD_TYPE_YK;
  // Three different requesters, so no command replaces another and the queue order is a, b, c.
  for (int *requester : {&a, &b, &c}) zel_cmd_put(7, &cmd, requester);
  void *ofA = zel_cmd_first(7);
  void *ofB = zel_cmd_next(7, ofA);
  void *ofC = zel_cmd_next(7, ofB);
  // Acknowledged before removal, so that the null acknowledgement below comes from the lost handle
  // and not from a missing answer.
  host.acknowledge(7, &b, 0);

  // Index 1 is b's command. Afterwards a walk from its handle ends at once, while one from a's
  // goes straight on to c.
  host.remove_command(host.commands(7)[1]);
  EXPECT_EQ(zel_cmd_get_state(ofB), 0);
  EXPECT_EQ(zel_cmd_get_ack(ofB, &b), nullptr);
  EXPECT_EQ(zel_cmd_next(7, ofB), nullptr);
  EXPECT_EQ(zel_cmd_next(7, ofA), ofC);
  EXPECT_EQ(zel_cmd_next(8, ofA), nullptr);  // not a command of device 8
  EXPECT_EQ(zel_cmd_next(7, ofC), nullptr);
}

// Five bytes read with room for 3 and then 8 give 3 and 2. The second read writes from the start
// of buf, so buf[0] is the fourth byte fed; an empty channel gives 0.
TEST(StandinChannel, ReadsAtMostTheRoomAndKeepsTheRest) {
  Host host;
  zel_chan_rec_t *rec = host.add_channel(3);
  zel_protocol_t h{};
  h.pChanRec = rec;
  host.feed(3, {1, 2, 3, 4, 5});
  uint8_t buf[8] = {};
  EXPECT_EQ(zel_protocol_getbuf(&h, buf, 3), 3);
  EXPECT_EQ(zel_protocol_getbuf(&h, buf, 8), 2);
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(zel_protocol_getbuf(&h, buf, 8), 0);
  EXPECT_EQ(zel_channel_isopen(rec), 1);
  host.set_open(3, false);
  EXPECT_EQ(zel_channel_isopen(rec), 0);
  // A null record counts as a closed channel.
  EXPECT_EQ(zel_channel_isopen(nullptr), 0);
}

TEST(StandinChannel, CountsEverySentFrameAndKeepsThemOnlyWhenAsked) {
  Host host;
  zel_protocol_t h{};
  h.pChanRec = host.add_channel(4);
  standin::Channel &ch = host.channel(4);
  std::vector<size_t> handed;
  ch.on_send = [&handed](const uint8_t *, int len) { handed.push_back(static_cast<size_t>(len)); };
  const uint8_t frame[] = {1, 2, 3};
  EXPECT_EQ(zel_protocol_putbuf(&h, frame, 3), 3);
  ch.keep_sent = false;
  EXPECT_EQ(zel_protocol_putbuf(&h, frame, 2), 2);
  EXPECT_EQ(ch.frames_sent, 2u);
  EXPECT_EQ(handed, (std::vector<size_t>{3, 2}));
  EXPECT_EQ(host.take_sent(4), (std::vector<std::vector<uint8_t>>{{1, 2, 3}}));
}

TEST(StandinChannel, ARecordIsTheChannelsOnlyAtItsOwnAddress) {
  Host host;
  zel_chan_rec_t *rec = host.add_channel(3);
  zel_chan_rec_t copy = *rec;  // the same number, not the host's record
  zel_chan_rec_t unknown{77};
  EXPECT_EQ(zel_channel_isopen(rec), 1);
  EXPECT_EQ(zel_channel_isopen(&copy), 0);
  EXPECT_EQ(zel_channel_isopen(&unknown), 0);
  EXPECT_EQ(host.channel_by_record(&copy), nullptr);
  EXPECT_EQ(host.add_channel(3), rec);  // found, not made again
}

// Without kept records the sink gets one record of the thread's, reused: nothing of an
// earlier frame or description may show in a later one.
TEST(StandinMonitor, ARecordForTheSinkAloneCarriesOnlyItsOwnFrame) {
  Host host;
  host.keep_records(false);
  zel_chan_rec_t *rec = host.add_channel(2);
  std::vector<standin::MonitorRecord> seen;
  host.on_monitor = [&seen](const standin::MonitorRecord &r) { seen.push_back(r); };
  const uint8_t longer[] = {9, 8, 7, 6}, shorter[] = {5};
  zel_msg_put_tx(rec, "tx", longer, 4);
  zel_msg_put_rx(rec, "rx", shorter, 1);
  host.monitor_descriptions(false);
  zel_msg_put_rx(nullptr, "none", nullptr, 0);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].frame, (std::vector<uint8_t>{9, 8, 7, 6}));
  EXPECT_EQ(seen[1].frame, (std::vector<uint8_t>{5}));
  EXPECT_EQ(seen[1].desc, "rx");
  EXPECT_EQ(seen[1].dir, standin::Direction::rx);
  EXPECT_EQ(seen[2].chanNo, -1);
  EXPECT_TRUE(seen[2].frame.empty());
  EXPECT_TRUE(seen[2].desc.empty());
  EXPECT_EQ(host.channel(2).monitor_rx, 1u);
  EXPECT_TRUE(host.take_monitor().empty());
}

// The index finds what a map would, whatever the numbering: runs up and down, negative
// numbers, numbers far apart (which spill to its hash map) and the table growing over
// spilled ones later, with erasures between.
TEST(StandinNumberIndex, FindsWhatAMapWouldUnderAnyNumbering) {
  struct Numbering {
    const char *what;
    int64_t first, step;
    int count;
  };
  const Numbering numberings[] = {
      {"ascending", 0, 1, 3000},
      {"descending", 5000, -1, 3000},
      {"negative", -10, -7, 500},
      {"far apart", -4000000000, 1000003, 800},
      {"task handles", 0xFFFFFF00, 1, 200},
  };
  std::mt19937 rng(7);
  standin::NumberIndex<int> index(-1);
  std::map<int64_t, int> model;
  std::vector<int64_t> asked;
  for (const Numbering &n : numberings) {
    for (int i = 0; i < n.count; ++i) {
      int64_t key = n.first + n.step * i;
      asked.push_back(key);
      asked.push_back(key + 1);
      if (rng() % 5 == 0 && !model.empty()) {
        auto gone = std::next(model.begin(), static_cast<long>(rng() % model.size()));
        index.erase(gone->first);
        model.erase(gone);
      }
      int value = static_cast<int>(rng() % 1000);
      index.set(key, value);
      model[key] = value;
    }
    for (int64_t key : asked) {
      auto it = model.find(key);
      ASSERT_EQ(index.find(key), it == model.end() ? -1 : it->second) << n.what << " " << key;
    }
  }
}

TEST(StandinValues, HandlesAreFoundForAnyApplicationNumbersAndGoWithTheirValue) {
  Host host;
  host.add_task("t", 4);
  for (int appno : {0, 70000, -3, 12}) host.set_yc(4, appno, static_cast<float>(appno) / 2);
  for (int appno : {0, 70000, -3, 12}) {
    float v = 0;
    ASSERT_EQ(zel_yc_get_float(zel_yc_by_task_appno(4, appno), &v), 1) << appno;
    EXPECT_EQ(v, static_cast<float>(appno) / 2);
  }
  EXPECT_EQ(zel_yc_by_task_appno(4, 1), nullptr);
  EXPECT_EQ(zel_yc_by_task_appno(5, 0), nullptr);  // no such task
  EXPECT_EQ(zel_dd_by_task_appno(4, 0), nullptr);  // another family
  host.remove_value(4, standin::Family::yc, 70000);
  EXPECT_EQ(zel_yc_by_task_appno(4, 70000), nullptr);

  // A handle stays where it was while thousands of values join, and a value stored after
  // a removal (in the removed one's place) reads as its own, the others untouched.
  void *first = zel_yc_by_task_appno(4, 0);
  for (int appno = 100; appno < 5100; ++appno) host.set_yc(4, appno, static_cast<float>(appno));
  host.remove_value(4, standin::Family::yc, 12);
  host.set_yc(4, 99, 9.5f);
  EXPECT_EQ(zel_yc_by_task_appno(4, 0), first);
  for (auto [appno, want] : {std::pair{0, 0.0f}, {99, 9.5f}, {100, 100.0f}, {5099, 5099.0f}}) {
    float v = -1;
    ASSERT_EQ(zel_yc_get_float(zel_yc_by_task_appno(4, appno), &v), 1) << appno;
    EXPECT_EQ(v, want) << appno;
  }
  EXPECT_EQ(zel_yc_by_task_appno(4, 12), nullptr);
  host.map_yx_no(4, 100000, 8);
  EXPECT_EQ(zel_yx_no_to_appno(4, 100000), 8);
  EXPECT_EQ(zel_yx_no_to_appno(4, 99999), -1);
}

TEST(StandinText, GbkRoundTripAndLogDecoding) {
  Host host;
  const std::string gbk = "\xB6\xD4\xCA\xB1";  // 对时
  EXPECT_EQ(standin::gbk_to_utf8(gbk), "对时");
  EXPECT_EQ(standin::utf8_to_gbk("对时"), gbk);
  // 0xFF cannot start a GBK character, so it becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(standin::gbk_to_utf8("a\xFF"), "a\xEF\xBF\xBD");  // invalid byte marked, not lost
  // The message is formatted as GBK bytes: raw keeps them as they are and text holds the same line
  // converted to UTF-8.
  zel_log_error("%s,chanNo=%d,\xD0\xA3\xD1\xE9", "t", 3);
  auto logs = host.take_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].level, standin::Level::error);
  EXPECT_EQ(logs[0].raw, "t,chanNo=3,\xD0\xA3\xD1\xE9");
  EXPECT_EQ(logs[0].text, "t,chanNo=3,校验");
}

TEST(StandinTask, AttributesByIndexAndPointsByFamily) {
  Host host;
  zel_task_rec_t *task = host.add_task("t", 9);
  host.add_attr(9, "YkLifeCycle", 30);
  // The last three arguments come back below as the application number 5, integer 1 with value 2
  // and integer 2 with value 1.
  host.add_point(9, standin::Family::dd, 5, 2, 1);
  zel_attr_t *a = zel_task_get_attr_pro(task, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->szName, "YkLifeCycle");
  EXPECT_EQ(a->iValue, 30);
  // Null at the first index past the end is how a caller finds the end of the attributes; the
  // point iterator ends the same way.
  EXPECT_EQ(zel_task_get_attr_pro(task, 1), nullptr);
  EXPECT_EQ(zel_dd_ext_count(9), 1);
  EXPECT_EQ(zel_yc_ext_count(9), 0);
  void *p = zel_dd_ext_iter(9, 0);
  EXPECT_EQ(zel_dd_ext_get_appno(p), 5);
  EXPECT_EQ(zel_dd_ext_get_int(p, 1), 2);
  EXPECT_EQ(zel_dd_ext_get_int(p, 2), 1);
  EXPECT_EQ(zel_dd_ext_iter(9, 1), nullptr);

  // Points go by handle, so the new point counts towards handle 9 while the second task is found
  // through its own record.
  zel_task_rec_t *again = host.add_task("u", 9);  // a second task of the same handle
  host.add_point(9, standin::Family::dd, 6, 2, 2);
  EXPECT_EQ(zel_dd_ext_count(9), 2);  // the handle still names the first task
  EXPECT_EQ(host.task_by_record(again)->rec.szName, std::string("u"));
}

}  // namespace
