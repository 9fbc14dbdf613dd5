#include "app/delivery/web/api/restricted/productDescription.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/config.hpp"
#include "app/db/db.hpp"
#include "app/delivery/middleware/audit.hpp"
#include "app/utils/i18n/i18n.hpp"
#include "app/utils/response/response.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/http/bind.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"

namespace restricted {
namespace {

namespace pds = productDescriptionService;

constexpr std::string_view kSavedMessage = "product_description.successfully_updated_fields";

// A decimal integer with an optional sign that fits a signed 64-bit integer, used as an
// unsigned id. Nothing else is allowed: no blanks, no decimal point, no other base.
std::optional<uint64_t> parseID(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMaxPositive = INT64_MAX;
  if (magnitude > kMaxPositive + (negative ? 1 : 0)) return std::nullopt;
  return negative ? uint64_t{0} - magnitude : magnitude;  // the two's complement of the value
}

// The user check and the three ids, in this order; the first failure is the answer.
errors::Result<pds::Key> readKeys(const http::Ctx& c) {
  if (!c.UserID()) return errors::Fail(responseErrors::ErrInvalidBody);
  pds::Key k{};
  for (auto [name, out] : {std::pair{"productID", &k.ProductID}, std::pair{"productShopID", &k.ShopID},
                           std::pair{"productLangID", &k.LangID}}) {
    const auto id = parseID(c.Query(name));
    if (!id) return errors::Fail(responseErrors::ErrBadAttribute);
    *out = *id;
  }
  return k;
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The If-Match header (every line of it): "*", or entity tags separated by commas ("\"a\", W/\"b\""). A weak
// tag never matches (the comparison is strong), and a value that is not such a list matches nothing, so the
// save is refused rather than done unchecked. Absent: no precondition.
std::optional<pds::Precondition> readIfMatch(const http::Ctx& c) {
  std::optional<pds::Precondition> out;
  for (const auto& [name, value] : c.Req().headers.All()) {
    if (!sameName(name, "If-Match")) continue;
    if (!out) out.emplace();
    std::string_view v = value;
    auto skip = [&v] {
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == ',')) v.remove_prefix(1);
    };
    skip();
    if (v == "*" || v.starts_with("* ") || v.starts_with("*\t")) {
      out->any = true;
      continue;
    }
    while (skip(), !v.empty()) {
      const bool weak = v.starts_with("W/");
      if (weak) v.remove_prefix(2);
      const size_t close = v.size() > 1 && v.front() == '"' ? v.find('"', 1) : std::string_view::npos;
      if (close == std::string_view::npos) return pds::Precondition{};
      if (!weak) out->tags.emplace_back(v.substr(0, close + 1));
      v.remove_prefix(close + 1);
    }
  }
  return out;
}

// A failure's answer; a text too long for its column also names the field.
http::Result answer(http::Ctx& c, const errors::Error& err) {
  if (err.Is(responseErrors::ErrTextTooLong)) {
    return response::SendFieldError(c, responseErrors::GetErrorStatus(err), response::GetErrorCode(c, err),
                                    err.Text());
  }
  return response::Answer(c, err);
}

// A save's answer: the audit event (its `detail` a JSON object), the message, and the row's new
// validator when the save knows it.
http::Result saved(http::Ctx& c, const pds::Key& k, std::string detail,
                   const std::optional<std::string>& etag) {
  middleware::Audit(c, auditService::kProductTextSaved,
                    "product:" + std::to_string(k.ProductID) + "/" + std::to_string(k.ShopID) + "/" +
                        std::to_string(k.LangID),
                    std::move(detail));
  if (etag) c.Set("ETag", *etag);
  c.Status(200).JSON(response::MessageBody{i18n::T_(c, kSavedMessage)});
  return {};
}

pds::SaveOptions saveOptions(const http::Ctx& c) { return {readIfMatch(c), *c.UserID()}; }

// An optional list parameter: absent or empty is none (an empty optional inside), anything
// else an id as parseID reads it, or nothing at all when it does not parse.
std::optional<std::optional<uint64_t>> optionalID(const http::Ctx& c, std::string_view name) {
  const std::string v = c.Query(name);
  if (v.empty()) return std::optional<uint64_t>{};
  auto id = parseID(v);
  if (!id) return std::nullopt;
  return id;
}

}  // namespace

http::Result ProductDescriptionHandler::GetProductDescription(http::Ctx& c) const {
  const auto k = readKeys(c);
  if (!k) return response::Answer(c, k.error());
  auto description = productDescriptionService_.GetProductDescription(k->ProductID, k->ShopID, k->LangID);
  if (!description) return response::Answer(c, description.error());
  c.Set("ETag", pds::ETag(*description));
  c.Status(200).JSON(*description);
  return {};
}

http::Result ProductDescriptionHandler::SaveProductDescription(http::Ctx& c) const {
  const auto k = readKeys(c);
  if (!k) return response::Answer(c, k.error());
  auto fields = http::BindFields(c);
  if (!fields) return response::Answer(c, responseErrors::ErrInvalidBody);
  auto etag = productDescriptionService_.Save(*k, *fields, saveOptions(c));
  if (!etag) return answer(c, etag.error());
  json::Writer detail;
  detail.BeginObject().Key("fields").BeginArray();
  for (const auto& [column, text] : *fields) detail.String(column);
  detail.EndArray().EndObject();
  return saved(c, *k, detail.Take(), *etag);
}

http::Result ProductDescriptionHandler::List(http::Ctx& c) const {
  if (!c.UserID()) return response::Answer(c, responseErrors::ErrInvalidBody);
  const auto shop = parseID(c.Query("productShopID"));
  const auto lang = parseID(c.Query("productLangID"));
  const auto after = optionalID(c, "after");
  const auto limit = optionalID(c, "limit");
  if (!shop || !lang || !after || !limit || (*limit && (**limit < 1 || **limit > kMaxListLimit))) {
    return response::Answer(c, responseErrors::ErrInvalidParameter);
  }
  pds::ListQuery q{*shop, *lang, c.Query("q"), *after, limit->value_or(kDefaultListLimit)};
  auto page = productDescriptionService_.List(q);
  if (!page) return response::Answer(c, page.error());
  c.Status(200).JSON(*page);
  return {};
}

http::Result ProductDescriptionHandler::Fields(http::Ctx& c) const {
  if (!c.UserID()) return response::Answer(c, responseErrors::ErrInvalidBody);
  auto fields = productDescriptionService_.Fields();
  if (!fields) return response::Answer(c, fields.error());
  c.Status(200).JSON(*fields);
  return {};
}

http::Result ProductDescriptionHandler::History(http::Ctx& c) const {
  const auto k = readKeys(c);
  if (!k) return response::Answer(c, k.error());
  auto history = productDescriptionService_.GetHistory(*k);
  if (!history) return response::Answer(c, history.error());
  c.Status(200).JSON(*history);
  return {};
}

http::Result ProductDescriptionHandler::Restore(http::Ctx& c) const {
  const auto k = readKeys(c);
  if (!k) return response::Answer(c, k.error());
  const auto revision = parseID(c.Query("revision"));
  if (!revision) return response::Answer(c, responseErrors::ErrInvalidParameter);
  auto etag = productDescriptionService_.Restore(*k, *revision, saveOptions(c));
  if (!etag) return answer(c, etag.error());
  json::Writer detail;
  detail.BeginObject().Member("restored_revision", *revision).EndObject();
  return saved(c, *k, detail.Take(), *etag);
}

ProductDescriptionHandler NewProductDescriptionHandler(
    productDescriptionService::ProductDescriptionService service) {
  return ProductDescriptionHandler(std::move(service));
}

http::Router ProductDescriptionHandlerRoutes(http::Router router) {
  const auto& product = config::Get().Product;
  const pds::History history{product.TextHistory, product.TextHistoryKeep > 0 ? product.TextHistoryKeep : 0};
  auto service = productDescriptionService::New(db::DB, history);
  if (history.on) {
    // Without its table every save would fail: say why once, at start.
    if (auto r = service.MigrateHistory(); !r) logging::Error("PRODUCT_TEXT_HISTORY: " + r.error().Text());
  }
  auto handler =
      std::make_shared<const ProductDescriptionHandler>(NewProductDescriptionHandler(std::move(service)));
  router.Get("/get-product-description",
             [handler](http::Ctx& c) { return handler->GetProductDescription(c); });
  router.Post("/save-product-description",
              [handler](http::Ctx& c) { return handler->SaveProductDescription(c); });
  router.Get("/list", [handler](http::Ctx& c) { return handler->List(c); });
  router.Get("/fields", [handler](http::Ctx& c) { return handler->Fields(c); });
  if (history.on) {
    router.Get("/history", [handler](http::Ctx& c) { return handler->History(c); });
    router.Post("/restore", [handler](http::Ctx& c) { return handler->Restore(c); });
  }
  DescribeProductDescriptionRoutes(router, history.on);
  return router;
}

}  // namespace restricted
