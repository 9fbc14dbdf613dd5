// Trusted proxies: the list's grammar, range membership and the address chosen from
// X-Forwarded-For.
#include <gtest/gtest.h>

#include "platform/http/http.hpp"

namespace {

// Checks how a list of trusted proxies is parsed, which addresses it contains and which client
// address it picks from X-Forwarded-For. List parses the entries for the membership and client
// address tests; on a refusal it records a failure and returns an empty list, so the remaining
// rows still run. The refusal test calls Parse itself, because there the error is the wanted
// outcome.
http::TrustedProxies List(const std::vector<std::string>& entries) {
  auto list = http::TrustedProxies::Parse(entries);
  EXPECT_TRUE(list) << list.error().Text();
  return list ? *list : http::TrustedProxies{};
}

TEST(TrustedProxies, EntriesThatAreNoAddressOrRangeAreRefusedByName) {
  for (const char* bad :
       {"10.0.0.0/33", "::1/129", "1.2.3.4/", "1.2.3.4/x", "1.2.3/8", "proxy.local", "10.0.0.0/-1"}) {
    // A valid entry stands in front, so the error has to single out the bad one and not simply
    // name the first.
    auto list = http::TrustedProxies::Parse({"127.0.0.1", bad});
    ASSERT_FALSE(list) << bad;
    EXPECT_EQ(list.error().Text(), "\"" + std::string(bad) + "\" is not an address or CIDR range");
  }
}

TEST(TrustedProxies, Membership) {
  struct Case {
    const char* range;
    const char* address;
    bool in;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"10.0.0.0/8", "10.255.1.1", true},
           {"10.0.0.0/8", "11.0.0.1", false},
           {"192.168.1.128/25", "192.168.1.200", true},
           {"192.168.1.128/25", "192.168.1.127", false},
           {"192.168.1.7", "192.168.1.7", true},
           {"192.168.1.7", "192.168.1.8", false},
           {" 127.0.0.1 ", "127.0.0.1", true},
           {"0.0.0.0/0", "203.0.113.9", true},
           {"0.0.0.0/0", "2001:db8::1", false},
           {"fd00::/8", "fd12::1", true},
           {"fd00::/8", "fe80::1", false},
           {"10.0.0.0/8", "::ffff:10.0.0.1", true},
           {"10.0.0.0/8", "garbage", false},
       }) {
    EXPECT_EQ(List({c.range}).Contains(c.address), c.in) << c.range << " " << c.address;
  }
}

TEST(TrustedProxies, ClientAddressFromForwardedFor) {
  const http::TrustedProxies list = List({"127.0.0.1", "10.0.0.0/8"});
  struct Case {
    const char* peer;
    std::vector<const char*> forwarded;  // one X-Forwarded-For header each
    const char* client;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"10.0.0.9", {"198.51.100.1, 203.0.113.7, 10.0.0.5"}, "203.0.113.7"},
           {"10.0.0.9", {"198.51.100.1", "203.0.113.7,10.1.1.1"}, "203.0.113.7"},
           {"10.0.0.9", {"203.0.113.7", "10.1.1.1"}, "203.0.113.7"},
           {"10.0.0.9", {"10.0.0.1, 127.0.0.1"}, "10.0.0.1"},
           {"10.0.0.9", {"198.51.100.1, not-an-address"}, "10.0.0.9"},
           {"10.0.0.9", {" , "}, "10.0.0.9"},
           {"10.0.0.9", {}, "10.0.0.9"},
           {"203.0.113.50", {"198.51.100.1"}, "203.0.113.50"},
       }) {
    http::Headers h;
    h.Add("Accept", "*/*");
    for (const char* v : c.forwarded) h.Add("x-forwarded-for", v);
    EXPECT_EQ(list.ClientIP(c.peer, h), c.client)
        << c.peer << " " << (c.forwarded.empty() ? "" : c.forwarded[0]);
  }
  http::Headers h;
  h.Add("X-Forwarded-For", "198.51.100.1");
  EXPECT_EQ(http::TrustedProxies{}.ClientIP("127.0.0.1", h), "127.0.0.1")
      << "an empty list ignores the header";
}

}  // namespace
