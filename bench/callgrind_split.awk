# SPDX-License-Identifier: MIT
# Splits a callgrind output file by object: prints "<driver> <total> <host calls>", the
# instructions of the driver library itself plus those of the C library functions it
# calls, all instructions counted, and the calls the driver made into any other object
# (the host). Names in the file may be compressed ("(id) name" once, "(id)" after).
function ref(kind, text,   id, name) {
  if (match(text, /^\([0-9]+\)/)) {
    id = substr(text, 2, RLENGTH - 2)
    name = substr(text, RLENGTH + 2)
    if (name != "") names[kind, id] = name
    return names[kind, id]
  }
  return text
}
function kind_of(object) {
  if (object ~ /libkz_s\.so/) return "driver"
  if (object ~ /\/libc\.so/) return "libc"
  return "other"
}
/^ob=/ { ob = kind_of(ref("ob", substr($0, 4))); next }
/^cob=/ { cob = kind_of(ref("ob", substr($0, 5))); next }
/^calls=/ {
  call = 1
  callee = cob != "" ? cob : ob
  cob = ""
  split(substr($0, 7), c, " ")
  if (ob == "driver" && callee == "other") hostCalls += c[1]
  next
}
/^[0-9+*-]/ {
  if (call) {
    call = 0
    # The C library's work for the driver counts as the driver's; a call back from the C
    # library into the driver (a sort's comparison) is already inside that work.
    if (ob == "driver" && callee == "libc") own += $2
    if (ob == "libc" && callee == "driver") own -= $2
  } else if (ob == "driver") {
    own += $2
  }
  next
}
/^summary:/ { total = $2 }
END { printf "%d %d %d\n", own, total, hostCalls }
