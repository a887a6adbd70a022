# SPDX-License-Identifier: MIT
# Splits a callgrind output file by the object that ran each instruction: prints
# "<total> <driver> <standin> <libc> <rest>", the instructions counted in all, in the
# driver library, in the stand-in platform (libzelsys, libzelmdi), in the C library and
# in everything else (the host program, the C++ library). Names in the file may be
# compressed ("(id) name" once, "(id)" after).
function ref(text,   id, name) {
  if (match(text, /^\([0-9]+\)/)) {
    id = substr(text, 2, RLENGTH - 2)
    name = substr(text, RLENGTH + 2)
    if (name != "") names[id] = name
    return names[id]
  }
  return text
}
function kind_of(object) {
  if (object ~ /libkz_s\.so/) return "driver"
  if (object ~ /libzel(sys|mdi)\.so/) return "standin"
  if (object ~ /\/libc\.so/) return "libc"
  return "rest"
}
/^ob=/ { ob = kind_of(ref(substr($0, 4))); next }
/^cob=/ { ref(substr($0, 5)); next }
/^calls=/ { call = 1; next }
/^[0-9+*-]/ {
  # The line after a call holds the call's inclusive cost, counted where it ran.
  if (call) call = 0
  else self[ob] += $2
  next
}
/^summary:/ { total = $2 }
END { printf "%d %d %d %d %d\n", total, self["driver"], self["standin"], self["libc"], self["rest"] }
