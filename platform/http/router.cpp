// The route table: registration through routers and the walk through Ctx::Next.
#include <stdexcept>

#include "platform/html/html.hpp"
#include "platform/http/detail/route.hpp"
#include "platform/http/detail/text.hpp"

namespace http {

namespace {

// prefix + path with exactly one slash between them; an empty path is the prefix itself.
std::string Join(std::string_view prefix, std::string_view path) {
  if (path.empty()) return std::string(prefix);
  std::string out(prefix);
  if (!out.empty() && out.back() == '/') out.pop_back();
  if (!path.starts_with('/')) out.push_back('/');
  out.append(path);
  return out;
}

}  // namespace

// Bit i stands for kMethods[i]. The comparison is exact, so "get" yields kOtherMethodBit.
uint32_t MethodBit(std::string_view method) {
  for (size_t i = 0; i < kMethods.size(); ++i) {
    if (kMethods[i] == method) return 1u << i;
  }
  return kOtherMethodBit;
}

// The size check keeps "/" from becoming empty; "/Api/Langs/" becomes "/api/langs".
std::string MatchPath(std::string_view path) {
  std::string out = detail::ToLower(path);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

Router Router::Group(std::string_view prefix, std::vector<Handler> middleware) {
  Router g(*app_, Join(prefix_, prefix));
  for (auto& mw : middleware) g.Use(std::move(mw));
  return g;
}

Router& Router::Use(Handler mw) {
  App::Entry e;
  e.kind = App::Entry::Kind::Prefix;
  e.methods = kAllMethods;
  e.middleware = true;
  // At the root the displayed path is "/", while the pattern is made from the empty prefix.
  e.path = prefix_.empty() ? "/" : prefix_;
  e.pattern = MatchPath(prefix_);
  e.handler = std::move(mw);
  app_->AddEntry(std::move(e));
  return *this;
}

Router& Router::Get(std::string_view path, Handler h) { return Add("GET", path, std::move(h)); }

Router& Router::Post(std::string_view path, Handler h) { return Add("POST", path, std::move(h)); }

Router& Router::Add(std::string_view method, std::string_view path, Handler h) {
  uint32_t bit = MethodBit(method);
  if (bit == kOtherMethodBit) throw std::invalid_argument("http: unsupported method " + std::string(method));
  App::Entry e;
  e.methods = bit | (bit == MethodBit("GET") ? MethodBit("HEAD") : 0);
  e.path = Join(prefix_, path);
  if (e.path.empty()) e.path = "/";
  std::string_view p = e.path;
  if (p == "*" || p.ends_with("/*")) {
    e.kind = App::Entry::Kind::Prefix;
    p.remove_suffix(1);
  }
  e.pattern = MatchPath(p);
  e.handler = std::move(h);
  app_->AddEntry(std::move(e));
  return *this;
}

// Table order is matching order, so rows are only appended.
void App::AddEntry(Entry e) { table_.push_back(std::move(e)); }

// Middleware rows count too; an empty table gives 0.
size_t App::LongestRoutePath() const {
  size_t n = 0;
  for (const auto& e : table_) n = std::max(n, e.path.size());
  return n;
}

size_t App::RouteCount() const { return table_.size(); }
// These row accessors do not check the index: `i` must be below RouteCount().
std::string_view App::RoutePath(size_t i) const { return table_[i].path; }
bool App::IsMiddleware(size_t i) const { return table_[i].middleware; }
std::vector<std::string_view> App::RouteMethods(size_t i) const {
  std::vector<std::string_view> out;
  for (size_t m = 0; m < kMethods.size(); ++m) {
    if (table_[i].methods & (1u << m)) out.push_back(kMethods[m]);
  }
  return out;
}

Result Ctx::Next() {
  const auto& table = app_.table_;
  while (pos_ < table.size()) {
    // The position moves on before the handler runs, so a nested Next resumes at the following row
    // instead of calling the same handler again. The reference into the table requires that no row
    // is added while requests run.
    const App::Entry& e = table[pos_++];
    if ((e.methods & method_bit_) == 0 || !e.Matches(match_path_)) continue;
    if (!e.middleware) {
      matched_ = true;
      route_ = pos_ - 1;
    }
    return e.handler(*this);
  }
  // The walk ran out. A path served only under other methods is 405, anything else 404.
  if (!matched_) {
    // Skipped when a route was reached and itself called Next: the method is supported there, so
    // the walk ends in 404.
    uint32_t allowed = 0;
    for (const auto& e : table) {
      // Middleware rows accept all methods; counting them would turn unknown paths below their
      // prefix into 405.
      if (!e.middleware && e.Matches(match_path_)) allowed |= e.methods;
    }
    if (allowed != 0) {
      std::string allow;
      for (size_t i = 0; i < kMethods.size(); ++i) {
        if ((allowed & (1u << i)) == 0) continue;
        if (!allow.empty()) allow += ", ";
        allow += kMethods[i];
      }
      res_.headers.Set("Allow", std::move(allow));
      return errors::Fail(StatusError(405, "Method Not Allowed"));
    }
  }
  // The query is left out of the message and the path is escaped, since it is the client's text.
  // "/x?y=1" gives "Cannot GET /x"; without a '?' the whole target is used.
  std::string_view target = req_.target;
  return errors::Fail(
      StatusError(404, "Cannot " + req_.method + " " + html::Escape(target.substr(0, target.find('?')))));
}

}  // namespace http
