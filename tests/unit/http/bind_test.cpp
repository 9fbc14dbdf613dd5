// Body binding by content type.
#include "platform/http/bind.hpp"

#include <gtest/gtest.h>

namespace {

// Runs bodies of several content types through http::BindBody and compares the fields that come
// out with an expected map, or expects a refusal. Each row of the table gives a content type, a
// body and a list of wanted keys; `want` is compared only when `ok` is true, so refused rows leave
// it empty. A second test goes through a request context instead, where http::BindFields takes the
// type and the body from the request.
struct Case {
  std::string name, type, body;
  std::vector<std::string_view> only;
  bool ok;
  http::Fields want;
};

// The parameter carries no leading dashes; the bodies write it as --XyZ before a part and --XyZ--
// at the end. A change here must be made in those bodies too.
const std::string kMultipartType = "multipart/form-data; boundary=XyZ";

// An empty `only` takes in every member, so one number, bool, object or array refuses the whole
// JSON body. With a list, just the named members are checked: "remember":true does no harm when
// only email and password are asked for. Where a key repeats, the last value stays: x=1&x=2 gives
// x=2, and the second email part of the multipart row gives "last". A part with a filename yields
// no field.
TEST(Bind, Table) {
  const std::vector<Case> cases = {
      {"json object",
       "application/json",
       R"({"email":"a@b.c","password":"p"})",
       {},
       true,
       {{"email", "a@b.c"}, {"password", "p"}}},
      {"json with charset and case",
       "Application/JSON; charset=utf-8",
       R"({"a":"1"})",
       {},
       true,
       {{"a", "1"}}},
      {"json null member",
       "application/json",
       R"({"a":null,"b":"<p>x</p>"})",
       {},
       true,
       {{"a", ""}, {"b", "<p>x</p>"}}},
      {"json null document", "application/json", "null", {}, true, {}},
      {"json empty object", "application/json", "{}", {}, true, {}},
      {"json escapes", "application/json", R"({"a":"\u00e9\n"})", {}, true, {{"a", "\xC3\xA9\n"}}},
      {"json number member", "application/json", R"({"a":1})", {}, false, {}},
      {"json bool member", "application/json", R"({"a":true})", {}, false, {}},
      {"json object member", "application/json", R"({"a":{}})", {}, false, {}},
      {"json array member", "application/json", R"({"a":["x"]})", {}, false, {}},
      {"json array document", "application/json", R"(["a"])", {}, false, {}},
      {"json string document", "application/json", R"("a")", {}, false, {}},
      {"json truncated", "application/json", R"({"a":"b")", {}, false, {}},
      {"json trailing garbage", "application/json", R"({"a":"b"}x)", {}, false, {}},
      {"json empty body", "application/json", "", {}, false, {}},
      {"json only: other kinds ignored",
       "application/json",
       R"({"email":"e","remember":true,"n":{"x":1}})",
       {"email", "password"},
       true,
       {{"email", "e"}}},
      {"json only: checked member must be text", "application/json", R"({"email":5})", {"email"}, false, {}},
      {"json only: keys match without case",
       "application/json",
       R"({"EMAIL":"e"})",
       {"email"},
       true,
       {{"email", "e"}}},
      {"form",
       "application/x-www-form-urlencoded",
       "email=a%40b.c&name=J%C3%B3zef+K&x=1&x=2",
       {},
       true,
       {{"email", "a@b.c"}, {"name", "J\xC3\xB3zef K"}, {"x", "2"}}},
      {"form empty", "application/x-www-form-urlencoded", "", {}, true, {}},
      {"form bare key", "application/x-www-form-urlencoded", "a&b=", {}, true, {{"a", ""}, {"b", ""}}},
      {"form bad escape", "application/x-www-form-urlencoded", "a=%zz", {}, false, {}},
      {"form only",
       "application/x-www-form-urlencoded",
       "email=e&other=o",
       {"email"},
       true,
       {{"email", "e"}}},
      {"multipart",
       kMultipartType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\na@b.c\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\nContent-Type: "
       "text/plain\r\n\r\n"
       "file body\r\n"
       "--XyZ\r\ncontent-disposition: form-data; name=\"note\"\r\n\r\nline1\r\nline2\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\nlast\r\n--XyZ--\r\n",
       {},
       true,
       {{"email", "last"}, {"note", "line1\r\nline2"}}},
      {"multipart quoted boundary",
       "multipart/form-data; boundary=\"a b\"",
       "preamble\r\n--a b\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n--a b--",
       {},
       true,
       {{"k", "v"}}},
      {"multipart without boundary", "multipart/form-data", "--XyZ--", {}, false, {}},
      {"multipart wrong boundary", kMultipartType, "--Other\r\n\r\nx\r\n--Other--", {}, false, {}},
      {"multipart unterminated",
       kMultipartType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx",
       {},
       false,
       {}},
      {"text/plain", "text/plain", "email=x", {}, false, {}},
      {"no content type", "", R"({"a":"b"})", {}, false, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = http::BindBody(tc.type, tc.body, tc.only);
    // Leaves the test at the first row whose outcome differs, so the rows after it do not run. It
    // also guards the dereference below, which needs a value to be there.
    ASSERT_EQ(r.has_value(), tc.ok) << (r ? "" : r.error().Text());
    if (tc.ok) {
      EXPECT_EQ(*r, tc.want);
    }
  }
}

TEST(Bind, FieldsFromTheRequest) {
  http::App app;
  http::Request req;
  req.method = "POST";
  req.target = "/";
  req.headers.Set("Content-Type", "application/json");
  req.body = R"({"refresh_token":"t"})";
  http::Ctx c(app, req);
  // The views point at a string literal, which lives as long as the program; a key built at run
  // time would have to outlive the call.
  std::vector<std::string_view> only = {"refresh_token"};
  auto r = http::BindFields(c, only);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at("refresh_token"), "t");
}

}  // namespace
