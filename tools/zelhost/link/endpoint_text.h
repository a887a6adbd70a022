// SPDX-License-Identifier: MIT
// An address and port as people and scripts read them: 127.0.0.1:20480, [::1]:20480.
#ifndef ZELHOST_ENDPOINT_TEXT_H
#define ZELHOST_ENDPOINT_TEXT_H

#include <string>

#include <asio/ip/address.hpp>
#include <fmt/format.h>

namespace zelhost {

inline std::string endpoint_text(const asio::ip::address &a, unsigned short port) {
  return a.is_v6() ? fmt::format("[{}]:{}", a.to_string(), port)
                   : fmt::format("{}:{}", a.to_string(), port);
}

}  // namespace zelhost

#endif  // ZELHOST_ENDPOINT_TEXT_H
