/*
 * Finds the address a request came from when it may have passed through proxies. Parse turns the
 * configured texts into byte ranges once; ClientIP then asks Contains about the peer and about
 * forwarded addresses, from the nearest hop outwards. Both sides of a comparison are converted by
 * Bytes, so they agree on one form for IPv4.
 */
#include "platform/http/client_ip.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <optional>

#include "platform/http/detail/text.hpp"
#include "platform/http/http.hpp"

namespace http {
namespace {

std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// An address as its bytes: IPv4 (also IPv4 written as IPv6 "::ffff:a.b.c.d") in the first four.
std::optional<std::pair<std::array<uint8_t, 16>, bool>> Bytes(std::string_view text) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  std::array<uint8_t, 16> out{};
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), out.begin());
    return std::pair{out, true};
  }
  const auto b = a.to_v6().to_bytes();
  std::copy(b.begin(), b.end(), out.begin());
  return std::pair{out, false};
}

}  // namespace

errors::Result<TrustedProxies> TrustedProxies::Parse(const std::vector<std::string>& entries) {
  TrustedProxies list;
  for (const std::string& entry : entries) {
    const std::string_view text = Trim(entry);
    const size_t slash = text.find('/');
    auto bytes = Bytes(text.substr(0, slash));
    Range r;
    bool ok = bytes.has_value();
    if (ok) {
      r.bytes = bytes->first;
      r.v4 = bytes->second;
      const unsigned bits = r.v4 ? 32 : 128;
      // Without a slash the full length stays, so only that one address matches.
      r.prefix = bits;
      if (slash != std::string_view::npos) {
        const std::string_view len = text.substr(slash + 1);
        auto [end, err] = std::from_chars(len.data(), len.data() + len.size(), r.prefix);
        // The whole text must be a number within the family's width: "/", "/8x" and an IPv4 "/33"
        // all fail. A mapped IPv6 address has become IPv4 by now, so its limit is 32 too.
        ok = !len.empty() && err == std::errc() && end == len.data() + len.size() && r.prefix <= bits;
      }
    }
    if (!ok)
      return errors::Fail(errors::New("\"" + std::string(text) + "\" is not an address or CIDR range"));
    list.ranges_.push_back(r);
  }
  return list;
}

bool TrustedProxies::Contains(std::string_view address) const {
  auto bytes = Bytes(address);
  if (!bytes) return false;
  for (const Range& r : ranges_) {
    if (r.v4 != bytes->second) continue;
    const unsigned whole = r.prefix / 8, rest = r.prefix % 8;
    if (!std::equal(r.bytes.begin(), r.bytes.begin() + whole, bytes->first.begin())) continue;
    const auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
    // `rest == 0` must come first: for a /128, `whole` is 16, one past the end of the array.
    if (rest == 0 || (r.bytes[whole] & mask) == (bytes->first[whole] & mask)) return true;
  }
  return false;
}

// The result is a view into `peer` or a header value, so it must not outlive them.
std::string_view TrustedProxies::ClientIP(std::string_view peer, const Headers& headers) const {
  if (ranges_.empty() || !Contains(peer)) return peer;
  std::string_view chosen;
  const auto& all = headers.All();
  for (auto h = all.rbegin(); h != all.rend(); ++h) {
    if (!detail::EqualFold(h->first, "X-Forwarded-For")) continue;
    std::string_view value = h->second;
    while (true) {
      const size_t comma = value.rfind(',');
      const std::string_view entry = Trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
      if (!entry.empty()) {
        chosen = entry;
        // Text that is no address is in no range, so the walk stops there and answers with the
        // peer instead of looking further left.
        if (!Contains(entry)) return Bytes(entry) ? entry : peer;
      }
      if (comma == std::string_view::npos) break;
      value = value.substr(0, comma);
    }
  }
  return chosen.empty() || !Bytes(chosen) ? peer : chosen;
}

}  // namespace http
