-- SPDX-License-Identifier: MIT
-- Wireshark dissector for the kz_s telecontrol protocol (protocol "kzs", every field
-- under the prefix "kzs.").
--
-- Load it with `wireshark -X lua_script:kzs.lua` (or tshark), or copy it into the
-- personal Lua plugin folder (Help > About > Folders).
--
-- What it reads:
-- - TCP on the port of the preference "kzs.tcp_port" (20480 by default), and any other
--   TCP stream whose first segment starts with a whole frame with a correct checksum
--   (heuristic). Frames split over segments are reassembled, several frames in one
--   segment are split.
-- - Bytes the way the station reads them: a frame with a bad checksum or an impossible
--   length is shown as broken and the search for the next sync pair goes on one byte
--   further, within the same reassembled bytes, so that a good frame behind a broken
--   one is always shown. A frame still incomplete at the end of the capture is flagged.
-- - Captures written by the reference host: a user link type (USER0 to USER15, chosen
--   by the preference "kzs.user_dlt") whose records start with an 8-byte header:
--   "KZ", version 1, direction (0: master to station, 1: station to master) and the
--   channel number (32-bit big-endian), followed by the bytes as they passed the line.
--   Frames split over records of one channel and direction are put together again.
--
-- Direction: over TCP the station's port as source means a reply: the port preference is
-- the sure way. A stream found by the heuristic takes the station's side from the
-- frames whose lengths fit only a request or only a reply (a request of a code accepted
-- at any length, a time measurement of 5 bytes say, tells nothing), the majority of the
-- whole stream once it has been read (tshark -2, or Wireshark after loading); until a
-- frame has told, the first frame is judged alone.

local kzs = Proto("kzs", "kz_s telecontrol protocol")

local SYNC1, SYNC2 = 0xEB, 0x90
local MAX_LENGTH = 1020 -- the station's receive buffer holds 1024 bytes
local HEADER_SIZE = 6   -- sync, length, code, address
local LINK_HEADER_SIZE = 8

---------------------------------------------------------------------------------------
-- Preferences
kzs.prefs.tcp_port = Pref.uint("TCP port", 20480, "TCP port of the station")
kzs.prefs.heuristic = Pref.bool("Heuristic dissection", true,
  "Try streams on other ports whose first frame has valid sync bytes, length and checksum")
kzs.prefs.user_dlt = Pref.uint("User link type", 0,
  "User link type (0 to 15 for USER0 to USER15) of the reference host's captures")

---------------------------------------------------------------------------------------
-- Names

local function_names = {
  [0xA0] = "Time synchronisation",
  [0xA1] = "Time measurement",
  [0xA2] = "Telemetry and changed teleindication",
  [0xA3] = "All teleindication",
  [0xA4] = "Unrecognised (0xA4)",
  [0xA5] = "Energy counters",
  [0xA6] = "SOE",
  [0xA7] = "Call settings",
  [0xA8] = "Setting preset",
  [0xA9] = "Setting preset cancel",
  [0xAA] = "Set settings",
  [0xAB] = "Telecontrol select",
  [0xAC] = "Telecontrol cancel",
  [0xAD] = "Telecontrol execute",
}
local action_names = { [0xCC] = "Close", [0x33] = "Open" }
local result_names = { [0] = "Negative", [1] = "Positive" }
local direction_names = { [0] = "Master to station", [1] = "Station to master" }

---------------------------------------------------------------------------------------
-- Fields

local f = {
  sync = ProtoField.uint16("kzs.sync", "Sync", base.HEX),
  length = ProtoField.uint16("kzs.length", "Length", base.DEC, nil, nil,
    "Bytes from the length field through the last data byte"),
  fc = ProtoField.uint8("kzs.fc", "Function code", base.HEX, function_names),
  addr = ProtoField.uint8("kzs.addr", "Address", base.HEX),
  -- Which way the frame went; kzs.response == 1 filters the station's replies.
  response = ProtoField.bool("kzs.response", "Direction", base.NONE, { "Station to master", "Master to station" }),
  soe_flag = ProtoField.uint8("kzs.soe_flag", "SOE flag", base.DEC, { [0] = "No SOE waiting", [1] = "SOE records wait" }),
  data = ProtoField.bytes("kzs.data", "Data"),
  checksum = ProtoField.uint16("kzs.checksum", "Checksum", base.HEX),
  checksum_computed = ProtoField.uint16("kzs.checksum.computed", "Computed checksum", base.HEX),
  checksum_ok = ProtoField.bool("kzs.checksum.ok", "Checksum correct"),
  skipped = ProtoField.bytes("kzs.skipped", "Bytes outside a frame"),

  time = ProtoField.string("kzs.time", "Time"),
  year = ProtoField.uint16("kzs.time.year", "Year"),
  month = ProtoField.uint8("kzs.time.month", "Month"),
  day = ProtoField.uint8("kzs.time.day", "Day"),
  hour = ProtoField.uint8("kzs.time.hour", "Hour"),
  minute = ProtoField.uint8("kzs.time.minute", "Minute"),
  second = ProtoField.uint8("kzs.time.second", "Second"),
  millisecond = ProtoField.uint16("kzs.time.millisecond", "Millisecond"),

  group = ProtoField.uint8("kzs.group", "Group"),
  yc_value = ProtoField.uint16("kzs.yc.value", "Telemetry value", base.HEX, nil, nil,
    "12-bit field: the low 12 bits of the value as a signed integer"),
  yc_position = ProtoField.uint8("kzs.yc.position", "Position"),
  yc_signed = ProtoField.int16("kzs.yc.signed", "Signed reading"),
  yx_group = ProtoField.uint8("kzs.yx.group", "Teleindication group"),
  yx_status = ProtoField.uint8("kzs.yx.status", "Status", base.HEX),
  dd_counter = ProtoField.uint32("kzs.dd.counter", "Counter"),
  dd_position = ProtoField.uint8("kzs.dd.position", "Position"),
  soe_entry = ProtoField.none("kzs.soe.entry", "SOE entry"),
  soe_group = ProtoField.uint8("kzs.soe.group", "Group"),
  soe_position = ProtoField.uint8("kzs.soe.position", "Position"),
  soe_state = ProtoField.uint8("kzs.soe.state", "State"),
  soe_reserved = ProtoField.bytes("kzs.soe.reserved", "Reserved"),
  yk_number = ProtoField.uint8("kzs.yk.number", "Telecontrol number"),
  yk_action = ProtoField.uint8("kzs.yk.action", "Action", base.HEX, action_names),
  yk_result = ProtoField.uint8("kzs.yk.result", "Result", base.DEC, result_names),

  link_magic = ProtoField.string("kzs.link.magic", "Capture header"),
  link_version = ProtoField.uint8("kzs.link.version", "Version"),
  link_direction = ProtoField.uint8("kzs.link.direction", "Direction", base.DEC, direction_names),
  link_channel = ProtoField.uint32("kzs.link.channel", "Channel"),
  continued = ProtoField.bytes("kzs.continued", "Start of a frame continued in the next record"),
  reassembled = ProtoField.bytes("kzs.reassembled", "End of a frame begun in an earlier record"),
}
local pos = {}
local masks = { [0] = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80 }
for j = 0, 7 do
  pos[j] = ProtoField.bool("kzs.yx.pos" .. j, "Position " .. j, 8, { "1", "0" }, masks[j])
  f["yx_pos" .. j] = pos[j]
end
local field_list = {}
for _, v in pairs(f) do field_list[#field_list + 1] = v end
kzs.fields = field_list

local ex = {
  checksum = ProtoExpert.new("kzs.checksum.bad",
    "Bad checksum: the station drops one byte and looks for the next sync pair",
    expert.group.CHECKSUM, expert.severity.ERROR),
  impossible = ProtoExpert.new("kzs.length.impossible",
    "Impossible length: below 4 or beyond the station's 1020; the search goes on one byte further",
    expert.group.MALFORMED, expert.severity.ERROR),
  wrong = ProtoExpert.new("kzs.length.wrong", "Length does not fit the function code",
    expert.group.MALFORMED, expert.severity.ERROR),
  unknown = ProtoExpert.new("kzs.fc.unknown", "Unknown function code: answered with the empty reply",
    expert.group.PROTOCOL, expert.severity.WARN),
  skipped = ProtoExpert.new("kzs.skipped.bytes", "Bytes outside a frame",
    expert.group.PROTOCOL, expert.severity.WARN),
  negative = ProtoExpert.new("kzs.yk.negative", "Negative telecontrol confirmation",
    expert.group.RESPONSE_CODE, expert.severity.NOTE),
  incomplete = ProtoExpert.new("kzs.incomplete", "Frame cut short: the capture ends before it does",
    expert.group.MALFORMED, expert.severity.ERROR),
  internal = ProtoExpert.new("kzs.internal", "Dissector fault: the rest of these bytes is not shown",
    expert.group.UNDECODED, expert.severity.ERROR),
}
kzs.experts = { ex.checksum, ex.impossible, ex.wrong, ex.unknown, ex.skipped, ex.negative,
  ex.incomplete, ex.internal }

---------------------------------------------------------------------------------------
-- Lengths: what L a function code has in each direction.

-- fixed: exactly that L; base/step: base + k * step; nil: any L.
local request_rule = {
  [0xA0] = { fixed = 10 }, [0xA2] = { fixed = 5 }, [0xA3] = { fixed = 4 }, [0xA5] = { fixed = 5 },
  [0xAB] = { fixed = 6 }, [0xAC] = { fixed = 5 }, [0xAD] = { fixed = 5 },
}
local reply_rule = {
  [0xA0] = { fixed = 11 }, [0xA2] = { base = 54, step = 2 }, [0xA3] = { fixed = 199 },
  [0xA5] = { fixed = 70 }, [0xA6] = { base = 5, step = 20 }, [0xAB] = { fixed = 8 },
  [0xAC] = { fixed = 7 }, [0xAD] = { fixed = 7 },
}
local EMPTY_REPLY = { fixed = 5 }

local function fits(rule, len)
  if rule == nil then return true end
  if rule.fixed then return len == rule.fixed end
  return len >= rule.base and (len - rule.base) % rule.step == 0
end

local function rule_text(rule)
  if rule.fixed then return tostring(rule.fixed) end
  return rule.base .. " + " .. rule.step .. " x n"
end

-- Request or reply, from the frame alone: a length that fits the code's request is a
-- request; otherwise one that fits its reply is a reply (every reply is at least 5 long,
-- so a request of a code accepted at any length, usually 4, stays a request).
local function guess_is_reply(code, len)
  local req = request_rule[code]
  if req ~= nil and fits(req, len) then return false end
  return fits(reply_rule[code] or EMPTY_REPLY, len)
end

---------------------------------------------------------------------------------------
-- Frame bodies. Each reads the data behind the address byte (requests) or behind the
-- SOE flag (replies); the length was checked against the layout before.

local function add_time(tree, tvb, off, with_ms, label)
  local y = tvb(off, 1):uint() + 2000
  local mo, d = tvb(off + 1, 1):uint(), tvb(off + 2, 1):uint()
  local h, mi, s = tvb(off + 3, 1):uint(), tvb(off + 4, 1):uint(), tvb(off + 5, 1):uint()
  local width, text = 6, string.format("%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s)
  local ms
  if with_ms then
    ms = tvb(off + 6, 2):le_uint()
    width, text = 8, text .. string.format(".%03d", ms)
  end
  local t = tree:add(f.time, tvb(off, width), text)
  t:prepend_text(label .. " ")
  t:add(f.year, tvb(off, 1), y)
  t:add(f.month, tvb(off + 1, 1))
  t:add(f.day, tvb(off + 2, 1))
  t:add(f.hour, tvb(off + 3, 1))
  t:add(f.minute, tvb(off + 4, 1))
  t:add(f.second, tvb(off + 5, 1))
  if with_ms then t:add_le(f.millisecond, tvb(off + 6, 2)) end
  return text
end

local function add_status(tree, tvb, off, group, generated_group)
  local status = tvb(off, 1):uint()
  local t
  if generated_group then
    t = tree:add(f.yx_status, tvb(off, 1))
    t:prepend_text("Group " .. group .. " ")
    t:add(f.yx_group, tvb(off, 1), group):set_generated()
  else
    t = tree:add(f.yx_group, tvb(off - 1, 1))
    t:append_text(string.format(", status 0x%02X", status))
    t:add(f.yx_status, tvb(off, 1))
  end
  for j = 0, 7 do t:add(pos[j], tvb(off, 1)) end
end

local function body_time_request(tvb, tree, d)
  return "master time " .. add_time(tree, tvb, d, false, "Master's")
end

local function body_group_request(tvb, tree, d)
  tree:add(f.group, tvb(d, 1))
  return "group " .. tvb(d, 1):uint()
end

local function body_yk_request(tvb, tree, d, len)
  local no = tvb(d, 1):uint()
  tree:add(f.yk_number, tvb(d, 1))
  local info = "number " .. no
  if len == 6 then
    local a = tvb(d + 1, 1):uint()
    tree:add(f.yk_action, tvb(d + 1, 1))
    info = info .. ", " .. (action_names[a] or string.format("invalid action 0x%02X", a))
  end
  return info
end

local function body_time_reply(tvb, tree, d)
  return add_time(tree, tvb, d, false, "Station's")
end

local function body_telemetry(tvb, tree, d, len)
  tree:add(f.group, tvb(d, 1))
  local values = tree:add(tvb(d + 1, 48), "Telemetry values")
  for m = 0, 15 do
    local at = d + 1 + 3 * m
    local lo_a, mid, lo_b = tvb(at, 1):uint(), tvb(at + 1, 1):uint(), tvb(at + 2, 1):uint()
    local raw = { lo_a + (mid % 16) * 256, lo_b + math.floor(mid / 16) * 256 }
    for k = 1, 2 do
      local i = 2 * m + k - 1
      local v = raw[k]
      local signed = v >= 0x800 and v - 0x1000 or v
      local item = values:add(f.yc_value, tvb(at + k - 1, 2), v)
      item:set_text(string.format("Value %d: 0x%03X (%d)", i, v, signed))
      item:add(f.yc_position, tvb(at + k - 1, 2), i):set_generated()
      item:add(f.yc_signed, tvb(at + k - 1, 2), signed):set_generated()
    end
  end
  local k = math.floor((len - 54) / 2)
  if k > 0 then
    local changed = tree:add(tvb(d + 49, 2 * k), "Changed teleindication groups: " .. k)
    for r = 0, k - 1 do add_status(changed, tvb, d + 50 + 2 * r, tvb(d + 49 + 2 * r, 1):uint(), false) end
  end
  return "group " .. tvb(d, 1):uint() .. ", " .. k .. " changed groups"
end

local function body_all_yx(tvb, tree, d)
  local groups = tree:add(tvb(d, 194), "Teleindication groups 0 to 193")
  local set = 0
  for g = 0, 193 do
    add_status(groups, tvb, d + g, g, true)
    if tvb(d + g, 1):uint() ~= 0 then set = set + 1 end
  end
  return set .. " groups with points set"
end

local function body_energy(tvb, tree, d)
  tree:add(f.group, tvb(d, 1))
  local counters = tree:add(tvb(d + 1, 64), "Energy counters")
  for i = 0, 15 do
    local item = counters:add_le(f.dd_counter, tvb(d + 1 + 4 * i, 4))
    item:prepend_text(i .. ": ")
    item:add(f.dd_position, tvb(d + 1 + 4 * i, 4), i):set_generated()
  end
  return "group " .. tvb(d, 1):uint()
end

local function body_soe(tvb, tree, d, len)
  local k = math.floor((len - 5) / 20)
  for r = 0, k - 1 do
    local at = d + 20 * r
    local e = tree:add(f.soe_entry, tvb(at, 20))
    local text = add_time(e, tvb, at, true, "Event")
    e:add(f.soe_group, tvb(at + 8, 1))
    e:add(f.soe_position, tvb(at + 9, 1))
    e:add(f.soe_state, tvb(at + 10, 1))
    e:add(f.soe_reserved, tvb(at + 11, 9))
    e:append_text(string.format(" %d: %s group %d position %d state %d", r, text,
      tvb(at + 8, 1):uint(), tvb(at + 9, 1):uint(), tvb(at + 10, 1):uint()))
  end
  return k .. " events"
end

local function body_yk_conf(tvb, tree, d, len)
  local no = tvb(d, 1):uint()
  tree:add(f.yk_number, tvb(d, 1))
  local at = d + 1
  local info = "number " .. no
  if len == 8 then
    tree:add(f.yk_action, tvb(at, 1))
    info = info .. ", " .. (action_names[tvb(at, 1):uint()] or "invalid action")
    at = at + 1
  end
  local result = tvb(at, 1):uint()
  local item = tree:add(f.yk_result, tvb(at, 1))
  if result ~= 1 then item:add_proto_expert_info(ex.negative) end
  return info .. ", " .. (result_names[result] or "negative"):lower()
end

local request_body = {
  [0xA0] = body_time_request, [0xA2] = body_group_request, [0xA5] = body_group_request,
  [0xAB] = body_yk_request, [0xAC] = body_yk_request, [0xAD] = body_yk_request,
}
local reply_body = {
  [0xA0] = body_time_reply, [0xA2] = body_telemetry, [0xA3] = body_all_yx, [0xA5] = body_energy,
  [0xA6] = body_soe, [0xAB] = body_yk_conf, [0xAC] = body_yk_conf, [0xAD] = body_yk_conf,
}

---------------------------------------------------------------------------------------
-- One frame: envelope, then the body when the length fits the layout.

local function checksum_of(tvb, off, len)
  local sum = 0
  for i = off, off + len - 1 do sum = sum + tvb(i, 1):uint() end
  return sum % 65536
end

local function add_checksum(tree, tvb, len)
  local sent = tvb(len + 2, 2):le_uint()
  local computed = checksum_of(tvb, 2, len)
  local item = tree:add_le(f.checksum, tvb(len + 2, 2))
  tree:add(f.checksum_computed, tvb(len + 2, 2), computed):set_generated()
  tree:add(f.checksum_ok, tvb(len + 2, 2), sent == computed):set_generated()
  if sent ~= computed then
    item:append_text(string.format(" [bad, computed 0x%04X]", computed))
    item:add_proto_expert_info(ex.checksum)
    return false
  end
  return true
end

-- Dissects one whole frame (tvb holds exactly its len + 4 bytes); returns the Info text.
local function dissect_frame(tvb, tree, is_reply)
  local len = tvb(2, 2):le_uint()
  local code = tvb(4, 1):uint()
  local t = tree:add(kzs, tvb())
  t:add(f.sync, tvb(0, 2))
  t:add(f.response, tvb(0, 0), is_reply):set_generated()
  local len_item = t:add_le(f.length, tvb(2, 2))
  local fc_item = t:add(f.fc, tvb(4, 1))
  t:add(f.addr, tvb(5, 1))
  local name = function_names[code] or string.format("Unknown 0x%02X", code)
  if function_names[code] == nil then fc_item:add_proto_expert_info(ex.unknown) end
  local info = (is_reply and "Reply " or "Request ") .. name
  local d = HEADER_SIZE
  local rule = is_reply and (reply_rule[code] or EMPTY_REPLY) or request_rule[code]
  if not fits(rule, len) then
    len_item:add_proto_expert_info(ex.wrong, string.format("Length %d does not fit %s %s: %s expected",
      len, name, is_reply and "reply" or "request", rule_text(rule)))
    if len > 4 then t:add(f.data, tvb(d, len - 4)) end
    info = info .. " [wrong length]"
  else
    if is_reply then
      t:add(f.soe_flag, tvb(d, 1))
      d = d + 1
    end
    local body = (is_reply and reply_body or request_body)[code]
    if body then
      info = info .. ": " .. body(tvb, t, d, len)
    elseif len + 2 > d then
      t:add(f.data, tvb(d, len + 2 - d)):append_text(" (not read by the station)")
    end
  end
  if not add_checksum(t, tvb, len) then info = info .. " [bad checksum]" end
  t:append_text(", " .. info)
  return info
end

---------------------------------------------------------------------------------------
-- Finding frames in a byte run, the way the station reads its line.

-- Index of the next EB 90 at or after `from` (or of a last byte EB, which may be the
-- first half of one), or nil.
local function find_sync(tvb, from)
  local n = tvb:len()
  for i = from, n - 1 do
    if tvb(i, 1):uint() == SYNC1 and (i == n - 1 or tvb(i + 1, 1):uint() == SYNC2) then return i end
  end
  return nil
end

-- What lies at `off`, and its size: "frame" (whole, checksum right); "bad" (whole, checksum
-- wrong); "impossible" (sync and a length below 4 or beyond 1020, up to the next sync);
-- "skip" (bytes outside a frame, up to the next sync); or "more" (a frame not whole yet).
local function next_piece(tvb, off)
  local n = tvb:len() - off
  if tvb(off, 1):uint() ~= SYNC1 or (n >= 2 and tvb(off + 1, 1):uint() ~= SYNC2) then
    return "skip", (find_sync(tvb, off + 1) or tvb:len()) - off
  end
  if n < 4 then return "more" end
  local len = tvb(off + 2, 2):le_uint()
  if len < 4 or len > MAX_LENGTH then
    return "impossible", (find_sync(tvb, off + 1) or tvb:len()) - off
  end
  if n < len + 4 then return "more" end
  local good = tvb(off + len + 2, 2):le_uint() == checksum_of(tvb, off + 2, len)
  return good and "frame" or "bad", len + 4
end

local function dissect_skipped(tvb, tree, is_reply)
  local s = tree:add(kzs, tvb(), "kzs bytes outside a frame")
  s:add(f.response, tvb(0, 0), is_reply):set_generated()
  s:add(f.skipped, tvb()):add_proto_expert_info(ex.skipped)
  return "bytes outside a frame"
end

-- A frame that cannot be: its sync bytes and length field (which may also begin the next
-- frame), and the bytes up to the next sync.
local function dissect_impossible(tvb, tree, is_reply)
  local t = tree:add(kzs, tvb(), "kzs frame with an impossible length")
  t:add(f.sync, tvb(0, 2))
  t:add(f.response, tvb(0, 0), is_reply):set_generated()
  t:add_le(f.length, tvb(2, 2)):add_proto_expert_info(ex.impossible)
  if tvb:len() > 4 then t:add(f.data, tvb(4)) end
  return "impossible length " .. tvb(2, 2):le_uint()
end

local function dissect_cut_short(tvb, tree, is_reply)
  local t = tree:add(kzs, tvb(), "kzs frame cut short")
  t:add(f.response, tvb(0, 0), is_reply):set_generated()
  t:add_proto_expert_info(ex.incomplete)
  return "frame cut short"
end

-- Several calls may fill the Info column of one packet (a reassembled frame, then the
-- frames behind it): each call after the first continues it.
local function set_info(pinfo, infos)
  if #infos == 0 then return end
  local text = table.concat(infos, "; ")
  if tostring(pinfo.cols.protocol) == "KZS" and tostring(pinfo.cols.info) ~= "" then
    pinfo.cols.info:append("; " .. text)
  else
    pinfo.cols.protocol = "KZS"
    pinfo.cols.info = text
  end
end

-- The pieces of tvb in order, each { kind, off, size }, and the offset where an
-- incomplete frame starts (nil when none is left). After a broken frame the search goes
-- on one byte further, so pieces may start inside an earlier one.
local function scan(tvb)
  local pieces, off = {}, 0
  while off < tvb:len() do
    local kind, size = next_piece(tvb, off)
    if kind == "more" then return pieces, off end
    pieces[#pieces + 1] = { kind = kind, off = off, size = size }
    off = (kind == "frame" or kind == "skip") and off + size or off + 1
  end
  return pieces, nil
end

-- The end of the bytes a piece's verdict read: a frame's own bytes, a length field, and
-- for bytes outside a frame ending in EB the byte that showed it begins no sync pair.
local function read_until(tvb, p)
  if p.kind == "impossible" then return p.off + 4 end
  local stop = p.off + p.size
  if p.kind == "skip" and tvb(stop - 1, 1):uint() == SYNC1 then return stop + 1 end
  return stop
end

-- Where the bytes handled now end: at the incomplete frame, or earlier, at a piece whose
-- verdict read bytes beyond that point (a broken frame that reaches past it, say). Later
-- passes hand over only the bytes before this point and must come to the same pieces.
local function handled_until(tvb, pieces, pending)
  local cut = pending
  for i = #pieces, 1, -1 do
    local p = pieces[i]
    if p.off < cut and read_until(tvb, p) > cut then cut = p.off end
  end
  return cut
end

-- Dissects the pieces of tvb; returns the offset up to which its bytes are handled (the
-- rest waits for more bytes). A broken frame is shown whole; bytes already shown in it are
-- not shown again as outside a frame. `last`: no more bytes will come, so every piece
-- before the incomplete frame is shown.
local function dissect_pieces(tvb, tree, is_reply, infos, last)
  local pieces, pending = scan(tvb)
  local cut = pending and (last and pending or handled_until(tvb, pieces, pending)) or tvb:len()
  local shown = 0
  for _, p in ipairs(pieces) do
    if p.off >= cut then break end
    if p.kind == "skip" then
      local from, to = math.max(p.off, shown), math.min(p.off + p.size, cut)
      if to > from then
        infos[#infos + 1] = dissect_skipped(tvb(from, to - from):tvb(), tree, is_reply)
      end
    else
      local piece = tvb(p.off, math.max(p.size, 4)):tvb()
      infos[#infos + 1] = p.kind == "impossible" and dissect_impossible(piece, tree, is_reply)
        or dissect_frame(piece, tree, is_reply)
      shown = math.max(shown, p.off + p.size)
    end
  end
  return cut
end

-- No input may end the dissection with an error: a fault of this file is shown as one
-- and the bytes from there count as dissected.
local function dissect_run(tvb, tree, is_reply, infos, last)
  local ok, off = pcall(dissect_pieces, tvb, tree, is_reply, infos, last)
  if ok then return off end
  tree:add(kzs, tvb(), "kzs dissector fault"):add_proto_expert_info(ex.internal, tostring(off))
  infos[#infos + 1] = "dissector fault"
  return tvb:len()
end

---------------------------------------------------------------------------------------
-- TCP

-- Filled on the first pass: per connection, the frames that told which side is the
-- station (port -> count); per connection and direction the bytes still unfinished after
-- its last packet, and the same by that packet's number.
local station_votes = {}
local unfinished = {}
local unfinished_at = {}

local function set_unfinished(side, open)
  local old = unfinished[side]
  if old then unfinished_at[old.packet][side] = nil end
  unfinished[side] = open
  if open then
    unfinished_at[open.packet] = unfinished_at[open.packet] or {}
    unfinished_at[open.packet][side] = open
  end
end

-- The connection's two ends, the same in both directions (the field tcp.stream is not
-- filled on a first pass without a tree).
local function connection(pinfo)
  local a = tostring(pinfo.src) .. ":" .. pinfo.src_port
  local b = tostring(pinfo.dst) .. ":" .. pinfo.dst_port
  return a < b and a .. " " .. b or b .. " " .. a
end

-- A frame whose length fits only a request, or only a reply, of its code tells the sides.
local function vote(key, tvb, pinfo)
  if tvb:len() < 8 or tvb(0, 1):uint() ~= SYNC1 or tvb(1, 1):uint() ~= SYNC2 then return end
  local code, len = tvb(4, 1):uint(), tvb(2, 2):le_uint()
  local req = request_rule[code]
  local as_request = fits(req, len)
  local as_reply = fits(reply_rule[code] or EMPTY_REPLY, len)
  if as_request == as_reply then return end
  local station = as_reply and pinfo.src_port or pinfo.dst_port
  local votes = station_votes[key] or {}
  votes[station] = (votes[station] or 0) + 1
  station_votes[key] = votes
end

local function station_port(key, pinfo)
  local votes = station_votes[key]
  if votes == nil then return nil end
  local src, dst = votes[pinfo.src_port] or 0, votes[pinfo.dst_port] or 0
  if src == dst then return nil end
  return src > dst and pinfo.src_port or pinfo.dst_port
end

local function tcp_is_reply(tvb, pinfo, key)
  local port = kzs.prefs.tcp_port
  if pinfo.src_port == port then return true end
  if pinfo.dst_port == port then return false end
  if not pinfo.visited then vote(key, tvb, pinfo) end
  local station = station_port(key, pinfo)
  if station ~= nil then return pinfo.src_port == station end
  return tvb:len() >= 5 and guess_is_reply(tvb(4, 1):uint(), tvb(2, 2):le_uint())
end

function kzs.dissector(tvb, pinfo, tree)
  local key = connection(pinfo)
  local is_reply = tcp_is_reply(tvb, pinfo, key)
  local infos = {}
  local off = dissect_run(tvb, tree, is_reply, infos)
  if not pinfo.visited then
    set_unfinished(key .. (is_reply and " station" or " master"), off < tvb:len()
      and { packet = pinfo.number, is_reply = is_reply, bytes = tvb(off):bytes() } or nil)
  end
  -- The bytes of an unfinished frame wait for the next segment; segments are added one
  -- at a time, so that a frame found after a broken one is read within the same bytes.
  if off < tvb:len() and pinfo.can_desegment > 0 then
    pinfo.desegment_offset = off
    pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
  end
  set_info(pinfo, infos)
  return tvb:len()
end

-- The bytes a side's last packet leaves unfinished are shown in that packet as the first
-- pass gathered them (on later passes TCP does not hand over the bytes of a frame that
-- never completed): the frames a station takes from them, and the frame the capture ends
-- in, flagged.
local capture_end = Proto("kzs_end", "kz_s bytes at the end of the capture")

function capture_end.dissector(_, pinfo, tree)
  if not pinfo.visited or unfinished_at[pinfo.number] == nil then return end
  for _, open in pairs(unfinished_at[pinfo.number]) do
    local bytes = open.bytes:tvb("kzs end of capture")
    local infos = {}
    local off = dissect_run(bytes, tree, open.is_reply, infos, true)
    if off < bytes:len() then
      infos[#infos + 1] = dissect_cut_short(bytes(off):tvb(), tree, open.is_reply)
    end
    pinfo.cols.protocol = "KZS"
    pinfo.cols.info:append("; " .. table.concat(infos, "; "))
  end
end
register_postdissector(capture_end)

local function heuristic(tvb, pinfo, tree)
  if not kzs.prefs.heuristic or tvb:len() < 8 then return false end
  if tvb(0, 1):uint() ~= SYNC1 or tvb(1, 1):uint() ~= SYNC2 then return false end
  local len = tvb(2, 2):le_uint()
  if len < 4 or len > MAX_LENGTH or tvb:len() < len + 4 then return false end
  if tvb(len + 2, 2):le_uint() ~= checksum_of(tvb, 2, len) then return false end
  pinfo.conversation = kzs
  kzs.dissector(tvb, pinfo, tree)
  return true
end
kzs:register_heuristic("tcp", heuristic)

local registered_port
local function register_port()
  local tcp = DissectorTable.get("tcp.port")
  if registered_port then tcp:remove(registered_port, kzs) end
  registered_port = kzs.prefs.tcp_port
  if registered_port ~= 0 then tcp:add(registered_port, kzs) end
end

---------------------------------------------------------------------------------------
-- The reference host's captures: user link type with the 8-byte header.

local link = Proto("kzs_link", "kz_s line capture")
-- Filled on the first pass, in capture order: the bytes a record still owes to the
-- next record of its channel and direction, per record the bytes carried into it, and
-- per channel and direction its last record.
local carry = {}
local carried_into = {}
local last_record = {}

function link.dissector(tvb, pinfo, tree)
  if tvb:len() < LINK_HEADER_SIZE or tvb(0, 2):string() ~= "KZ" then return 0 end
  local dir = tvb(3, 1):uint()
  local chan = tvb(4, 4):uint()
  local is_reply = dir == 1
  local h = tree:add(link, tvb(0, LINK_HEADER_SIZE))
  h:add(f.link_magic, tvb(0, 2))
  h:add(f.link_version, tvb(2, 1))
  h:add(f.link_direction, tvb(3, 1))
  h:add(f.link_channel, tvb(4, 4))
  h:append_text(string.format(", channel %d, %s", chan, direction_names[dir] or "?"))
  pinfo.cols.protocol = "KZS"
  local key = chan .. "/" .. dir
  if tvb:len() == LINK_HEADER_SIZE then return tvb:len() end
  local payload = tvb(LINK_HEADER_SIZE):bytes()
  if not pinfo.visited then
    carried_into[pinfo.number] = carry[key] or ByteArray.new()
    last_record[key] = pinfo.number
  end
  local before = carried_into[pinfo.number] or ByteArray.new()
  local bytes = before .. payload
  local run = before:len() > 0 and bytes:tvb("kzs reassembled") or tvb(LINK_HEADER_SIZE):tvb()
  if before:len() > 0 then
    tree:add(f.reassembled, tvb(LINK_HEADER_SIZE)):set_generated()
  end
  local infos = {}
  local last = pinfo.visited and last_record[key] == pinfo.number
  local off = dissect_run(run, tree, is_reply, infos, last)
  if off < run:len() then
    if last then
      infos[#infos + 1] = dissect_cut_short(run(off):tvb(), tree, is_reply)
    else
      tree:add(f.continued, run(off))
    end
  end
  if not pinfo.visited then
    carry[key] = off < run:len() and run(off):bytes() or ByteArray.new()
  end
  if #infos == 0 then infos[1] = "part of a frame" end
  pinfo.cols.info = string.format("chan %d %s: %s", chan, is_reply and "tx" or "rx", table.concat(infos, "; "))
  return tvb:len()
end

function link.init()
  carry = {}
  carried_into = {}
  last_record = {}
end

local registered_dlt
local function register_dlt()
  local encap = DissectorTable.get("wtap_encap")
  local encaps = wtap_encaps or wtap
  local user = encaps["USER" .. kzs.prefs.user_dlt]
  if registered_dlt then encap:remove(registered_dlt, link) end
  registered_dlt = user
  if user then encap:add(user, link) end
end

function kzs.init()
  station_votes = {}
  unfinished = {}
  unfinished_at = {}
end

function kzs.prefs_changed()
  register_port()
  register_dlt()
end

register_port()
register_dlt()
