// SPDX-License-Identifier: MIT
// GBK <-> UTF-8 through iconv, for people reading the driver's texts.
#include <iconv.h>

#include <cerrno>

#include <standin/host.h>

namespace standin {

namespace {

std::string convert(const std::string &in, const char *to, const char *from, const char *bad) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return in;
  std::string out;
  char buf[256];
  char *src = const_cast<char *>(in.data());
  size_t left = in.size();
  while (left > 0) {
    char *dst = buf;
    size_t room = sizeof buf;
    size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // An undecodable or truncated sequence: mark it and go on with the next byte.
      out += bad;
      ++src;
      --left;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string gbk_to_utf8(const std::string &gbk) {
  return convert(gbk, "UTF-8", "GBK", "\xEF\xBF\xBD");
}

std::string utf8_to_gbk(const std::string &utf8) { return convert(utf8, "GBK", "UTF-8", "?"); }

}  // namespace standin
