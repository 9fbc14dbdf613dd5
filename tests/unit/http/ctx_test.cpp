// Request side of the context (path, query, cookies, content type) and cookie formatting.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "platform/http/http.hpp"

namespace {

// Builds requests by hand and checks what http::Ctx reads from them and what it writes to its
// response, along with header replacement and cookie formatting. Req adds the headers one by one,
// so a repeated name stays repeated, which the cookie test relies on. No server runs: the context
// tests create an App and a Ctx over it and call the context directly.
http::Request Req(std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Request r;
  r.method = "GET";
  r.target = std::move(target);
  for (auto& [k, v] : headers) r.headers.Add(k, v);
  return r;
}

TEST(Ctx, PathIsDecodedAndQueryExcluded) {
  http::App app;
  http::Ctx a(app, Req("/a%20b/%C3%A9?x=1"));
  EXPECT_EQ(a.Path(), "/a b/\xC3\xA9");
  http::Ctx bad(app, Req("/100%zz"));
  EXPECT_EQ(bad.Path(), "/100%zz");  // a malformed escape leaves the path as sent
  // A target that carries scheme and host is cut down to its path, and the query goes as well,
  // even when it is a bare `?z`.
  http::Ctx absolute(app, Req("http://example.com/x/y?z"));
  EXPECT_EQ(absolute.Path(), "/x/y");
}

TEST(Ctx, QueryValues) {
  http::App app;
  http::Ctx c(app, Req("/p?lang_id=2&name=J%C3%B3zef+K&empty=&dup=1&dup=2&flag&enc%20key=v"));
  struct Case {
    std::string key, def, want;
  };
  // A key with an empty value falls back to the default just like a missing one, so `empty` gives
  // d. The first of repeated values wins, so `dup` gives 1. Keys are decoded before they are
  // compared, and their case counts: LANG_ID finds nothing.
  const std::vector<Case> cases = {
      {"lang_id", "", "2"}, {"name", "", "J\xC3\xB3zef K"},
      {"empty", "d", "d"},  {"missing", "d", "d"},
      {"dup", "", "1"},     {"flag", "", ""},
      {"enc key", "", "v"}, {"LANG_ID", "", ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(c.Query(tc.key, tc.def), tc.want) << tc.key;
}

TEST(Ctx, CookiesFromEveryCookieHeader) {
  http::App app;
  // The two headers differ in case, so header names must match without case and both must be
  // searched. Cookie names do keep their case. Blanks around a pair and quotes around a value are
  // dropped, and a pair splits at its first equals sign, so abc== stays whole.
  http::Ctx c(app, Req("/", {{"Cookie", "a=1; lang_id=3 ;b=\"quoted\""}, {"cookie", "refresh_token=abc=="}}));
  EXPECT_EQ(c.Cookie("a"), "1");
  EXPECT_EQ(c.Cookie("lang_id"), "3");
  EXPECT_EQ(c.Cookie("b"), "quoted");
  EXPECT_EQ(c.Cookie("refresh_token"), "abc==");
  EXPECT_EQ(c.Cookie("A"), "");
  EXPECT_EQ(c.Cookie("missing"), "");
}

TEST(Ctx, ContentTypeIsBareAndLowerCase) {
  http::App app;
  http::Ctx c(app, Req("/", {{"Content-Type", " Application/JSON ; charset=UTF-8"}}));
  EXPECT_EQ(c.ContentType(), "application/json");
  http::Ctx none(app, Req("/"));
  EXPECT_EQ(none.ContentType(), "");
}

TEST(Ctx, ResetResponseKeepsHeadersOfEarlierStages) {
  http::App app;
  http::Ctx c(app, Req("/"));
  c.Set("Access-Control-Allow-Origin", "*");
  c.Status(404).Send("gone", "text/html");
  // Status, body and the Content-Type that came with the body are taken back; the header set
  // before them stays.
  c.ResetResponse();
  EXPECT_EQ(c.StatusCode(), 200);
  EXPECT_EQ(c.Res().body, "");
  EXPECT_FALSE(c.Res().headers.Has("content-type"));
  EXPECT_EQ(c.Res().headers.Get("access-control-allow-origin"), "*");
}

// A JSON answer holding texts encoded before keeps them shared: the answer's pieces are its own
// text around the very buffers it was given, and its bytes are those of the copied form.
TEST(Ctx, SharedTextsStaySharedInTheAnswer) {
  struct Doc {
    json::Encoded first, second;
  };
  // The test holds on to both buffers for its whole length, so their addresses remain valid for
  // the comparison with the answer's pieces.
  auto a = std::make_shared<const std::string>(R"({"k":"v"})");
  auto b = std::make_shared<const std::string>("[1,2]");
  struct Shape {
    const char* name;
    Doc doc;
    const char* text;
  } shapes[] = {
      {"two shared", {{a, nullptr}, {b, nullptr}}, R"({"a":{"k":"v"},"b":[1,2]})"},
      {"one shared twice", {{b, nullptr}, {b, nullptr}}, R"({"a":[1,2],"b":[1,2]})"},
  };
  for (const auto& sh : shapes) {
    http::App app;
    http::Ctx c(app, Req("/"));
    // A std::map hands out its keys in sorted order, which fixes the place of "a" before "b" in
    // the expected text.
    c.JSON(std::map<std::string, json::Encoded>{{"a", sh.doc.first}, {"b", sh.doc.second}});
    const http::Body& body = c.Res().body;
    EXPECT_EQ(body, sh.text) << sh.name;
    EXPECT_EQ(body.Text(), sh.text) << sh.name;
    EXPECT_EQ(body.size(), std::string_view(sh.text).size()) << sh.name;
    EXPECT_EQ(json::Encode(std::map<std::string, json::Encoded>{{"a", sh.doc.first}, {"b", sh.doc.second}}),
              sh.text)
        << sh.name;
    // Pieces are told apart by address and not by content: a copy would hold equal bytes at
    // another address and would not be counted. Two are expected in the second row as well, where
    // one buffer stands behind both members and so turns up twice.
    std::vector<const char*> shared;
    body.ForEachPiece([&](std::string_view piece) {
      if (piece.data() == sh.doc.first.text->data() || piece.data() == sh.doc.second.text->data())
        shared.push_back(piece.data());
    });
    EXPECT_EQ(shared.size(), 2u) << sh.name << ": the encoded texts were copied";
    EXPECT_FALSE(body == std::string(sh.text) + " ") << sh.name;
    // Offset 6 is the second byte of the first shared text, which begins at offset 5 after {"a":.
    // The comparison must therefore look inside the shared pieces, since the length is unchanged.
    EXPECT_FALSE(body == std::string(sh.text).replace(6, 1, "x")) << sh.name;
  }
  http::Body file = http::Body::Shared(a);
  EXPECT_EQ(file, *a);
  file.clear();
  EXPECT_TRUE(file.empty());
}

TEST(Ctx, RedirectAndCookiesOnTheResponse) {
  http::App app;
  http::Ctx c(app, Req("/"));
  c.Redirect("/swagger/index.html");
  c.SetCookie({.name = "a", .value = "1"});
  c.SetCookie({.name = "b", .value = "2"});
  EXPECT_EQ(c.StatusCode(), 302);
  EXPECT_EQ(c.Res().headers.Get("Location"), "/swagger/index.html");
  // Get would show a single value, so the entries are counted: each cookie needs a Set-Cookie line
  // of its own, and the second must not replace the first.
  int cookies = 0;
  for (const auto& [k, v] : c.Res().headers.All()) cookies += k == "Set-Cookie";
  EXPECT_EQ(cookies, 2);
}

TEST(Headers, SetReplacesEveryValueInPlace) {
  http::Headers h;
  h.Add("A", "1");
  h.Add("B", "2");
  h.Add("a", "3");
  // Three entries become two: the first "A" takes the value 4 and keeps its place ahead of "B",
  // and the later "a" is removed because names match without case.
  h.Set("A", "4");
  ASSERT_EQ(h.All().size(), 2u);
  EXPECT_EQ(h.All()[0].second, "4");
  EXPECT_EQ(h.Get("b"), "2");
  h.Del("B");
  EXPECT_FALSE(h.Has("b"));
}

TEST(Cookie, AttributesInBrowserOrder) {
  using namespace std::chrono;
  auto t = sys_days{year{2026} / 1 / 2} + hours(3) + minutes(4) + seconds(5);
  struct Case {
    http::Cookie c;
    std::string want;
  };
  // When both are set, max_age wins and expires is not written, as the row with 60 shows.
  // SameSite=None brings `secure` with it although that row does not set it. The named members
  // have to be listed in the order http::Cookie declares them, or the rows do not compile.
  const std::vector<Case> cases = {
      {{.name = "a", .value = "b"}, "a=b"},
      {{.name = "access_token",
        .value = "tok",
        .path = "/",
        .expires = t,
        .http_only = true,
        .same_site = http::SameSite::Lax},
       "access_token=tok; expires=Fri, 02 Jan 2026 03:04:05 GMT; path=/; HttpOnly; SameSite=Lax"},
      {{.name = "is_authenticated",
        .value = "1",
        .path = "/",
        .domain = "example.com",
        .expires = t,
        .secure = true,
        .same_site = http::SameSite::Lax},
       "is_authenticated=1; expires=Fri, 02 Jan 2026 03:04:05 GMT; domain=example.com; path=/; secure; "
       "SameSite=Lax"},
      {{.name = "m", .value = "v", .expires = t, .max_age = 60, .same_site = http::SameSite::Strict},
       "m=v; max-age=60; SameSite=Strict"},
      {{.name = "n", .value = "", .same_site = http::SameSite::None}, "n=; secure; SameSite=None"},
  };
  for (const auto& tc : cases) EXPECT_EQ(http::FormatCookie(tc.c), tc.want);
}

}  // namespace
