// SPDX-License-Identifier: MIT
// GBK <-> UTF-8 through iconv, for people reading the driver's texts.
#include <iconv.h>

#include <cerrno>

#include <standin/host.h>

namespace standin {

namespace {

// One descriptor per direction and thread, opened at first use and reset before every
// conversion: opening one costs far more than a short text's conversion.
class Converter {
 public:
  Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    return cd_;
  }

 private:
  iconv_t cd_;
};

bool is_ascii(const std::string &in) {
  for (unsigned char ch : in) {
    if (ch >= 0x80) return false;
  }
  return true;
}

// ASCII reads the same in both encodings and is passed through as it is.
std::string convert(const std::string &in, Converter &conv, const char *bad) {
  if (is_ascii(in) || !conv.ok()) return in;
  iconv_t cd = conv.get();
  std::string out;
  out.reserve(in.size() * 3 / 2);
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
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

}  // namespace

std::string gbk_to_utf8(const std::string &gbk) {
  thread_local Converter conv("UTF-8", "GBK");
  return convert(gbk, conv, "\xEF\xBF\xBD");
}

std::string utf8_to_gbk(const std::string &utf8) {
  thread_local Converter conv("GBK", "UTF-8");
  return convert(utf8, conv, "?");
}

}  // namespace standin
