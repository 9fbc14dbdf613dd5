#include "app/delivery/web/api/restricted/productDescription.hpp"

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/db/db.hpp"
#include "app/delivery/middleware/audit.hpp"
#include "app/utils/i18n/i18n.hpp"
#include "app/utils/response/response.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/http/bind.hpp"
#include "platform/json/writer.hpp"

namespace restricted {
namespace {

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

struct Keys {
  uint64_t productID, productShopID, productLangID;
};

// The user check and the three ids, in this order; the first failure is the answer.
errors::Result<Keys> readKeys(const http::Ctx& c) {
  if (!c.UserID()) return errors::Fail(responseErrors::ErrInvalidBody);
  Keys k{};
  for (auto [name, out] : {std::pair{"productID", &k.productID}, std::pair{"productShopID", &k.productShopID},
                           std::pair{"productLangID", &k.productLangID}}) {
    const auto id = parseID(c.Query(name));
    if (!id) return errors::Fail(responseErrors::ErrBadAttribute);
    *out = *id;
  }
  return k;
}

}  // namespace

http::Result ProductDescriptionHandler::GetProductDescription(http::Ctx& c) const {
  const auto k = readKeys(c);
  if (!k) return response::Answer(c, k.error());
  auto description =
      productDescriptionService_.GetProductDescription(k->productID, k->productShopID, k->productLangID);
  if (!description) return response::Answer(c, description.error());
  c.Status(200).JSON(*description);
  return {};
}

http::Result ProductDescriptionHandler::SaveProductDescription(http::Ctx& c) const {
  const auto k = readKeys(c);
  if (!k) return response::Answer(c, k.error());
  auto fields = http::BindFields(c);
  if (!fields) return response::Answer(c, responseErrors::ErrInvalidBody);
  if (auto saved = productDescriptionService_.SaveProductDescription(k->productID, k->productShopID,
                                                                     k->productLangID, *fields);
      !saved) {
    return response::Answer(c, saved.error());
  }
  json::Writer detail;
  detail.BeginObject().Key("fields").BeginArray();
  for (const auto& [column, text] : *fields) detail.String(column);
  detail.EndArray().EndObject();
  middleware::Audit(c, auditService::kProductTextSaved,
                    "product:" + std::to_string(k->productID) + "/" + std::to_string(k->productShopID) + "/" +
                        std::to_string(k->productLangID),
                    detail.Take());
  c.Status(200).JSON(response::MessageBody{i18n::T_(c, kSavedMessage)});
  return {};
}

ProductDescriptionHandler NewProductDescriptionHandler(
    productDescriptionService::ProductDescriptionService service) {
  return ProductDescriptionHandler(std::move(service));
}

http::Router ProductDescriptionHandlerRoutes(http::Router router) {
  auto handler = std::make_shared<const ProductDescriptionHandler>(
      NewProductDescriptionHandler(productDescriptionService::New(db::DB)));
  router.Get("/get-product-description",
             [handler](http::Ctx& c) { return handler->GetProductDescription(c); });
  router.Post("/save-product-description",
              [handler](http::Ctx& c) { return handler->SaveProductDescription(c); });
  return router;
}

}  // namespace restricted
