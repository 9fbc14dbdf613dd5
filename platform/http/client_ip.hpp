#pragma once
// The client's address behind trusted reverse proxies.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"

namespace http {

class Headers;

// Addresses and CIDR ranges of trusted proxies, IPv4 or IPv6: "10.0.0.0/8", "127.0.0.1",
// "fd00::/8". An address without a length is the range of that address alone.
class TrustedProxies {
 public:
  // Fails naming the first entry that is neither an address nor a range ("10.0.0.0/33").
  static errors::Result<TrustedProxies> Parse(const std::vector<std::string>& entries);
  bool Empty() const { return ranges_.empty(); }
  bool Contains(std::string_view address) const;

  // The peer itself unless it is trusted. From a trusted peer: the right-most address of the
  // X-Forwarded-For values (every such header, in arrival order, split at commas) that is not
  // trusted, since each trusted hop appended the address it saw; with "203.0.113.7, 10.0.0.5"
  // from peer 10.0.0.9 and 10.0.0.0/8 trusted, 203.0.113.7. When every listed address is
  // trusted, the left-most; without the header, or when the chosen entry is no address, the peer.
  std::string_view ClientIP(std::string_view peer, const Headers& headers) const;

 private:
  struct Range {
    std::array<uint8_t, 16> bytes{};  // IPv4 in the first four
    bool v4 = false;
    unsigned prefix = 0;  // leading bits that must match
  };
  std::vector<Range> ranges_;
};

}  // namespace http
