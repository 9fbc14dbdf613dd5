#include "app/service/productDescriptionService/productDescriptionService.hpp"

#include <algorithm>
#include <vector>

#include "app/db/db.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/xml/xml.hpp"

namespace productDescriptionService {
namespace {

// Every column name is quoted: `usage` is a reserved word of MySQL.
constexpr std::string_view kSelectSQL =
    "SELECT `id_product`, `id_shop`, `id_lang`, `description`, `description_short`, `link_rewrite`, "
    "`meta_description`, `meta_keywords`, `meta_title`, `name`, `available_now`, `available_later`, "
    "`delivery_in_stock`, `delivery_out_stock`, `usage` FROM `ps_product_lang` "
    "WHERE `id_product` = ? AND `id_shop` = ? AND `id_lang` = ? LIMIT 1";
constexpr std::string_view kExistsSQL =
    "SELECT 1 FROM `ps_product_lang` WHERE `id_product` = ? AND `id_shop` = ? AND `id_lang` = ? LIMIT 1";
constexpr std::string_view kInsertSQL =
    "INSERT INTO `ps_product_lang` (`id_product`, `id_shop`, `id_lang`, `description`, `description_short`, "
    "`link_rewrite`, `meta_description`, `meta_keywords`, `meta_title`, `name`, `available_now`, "
    "`available_later`, `delivery_in_stock`, `delivery_out_stock`, `usage`) "
    "VALUES (?, ?, ?, '', '', '', '', '', '', '', '', '', '', '', '')";
constexpr std::string_view kUpdateTable = "UPDATE `ps_product_lang` SET ";
constexpr std::string_view kKeyCondition = " WHERE `id_product` = ? AND `id_shop` = ? AND `id_lang` = ?";

bool isValidXHTML(std::string_view text) {
  return xml::IsWellFormedFragment(text);
}

bool isUpdatable(std::string_view column) {
  return std::find(kUpdatableColumns.begin(), kUpdatableColumns.end(), column) != kUpdatableColumns.end();
}

errors::Failure dbError(const errors::Error& cause) {
  return errors::Fail(errors::Wrap("database error", cause));
}

model::ProductDescription fromRow(const sql::Row& r) {
  return model::ProductDescription{
      .ProductID = r.Uint(0),
      .ShopID = r.Uint(1),
      .LangID = r.Uint(2),
      .Description = r.Text(3),
      .DescriptionShort = r.Text(4),
      .LinkRewrite = r.Text(5),
      .MetaDescription = r.Text(6),
      .MetaKeywords = r.Text(7),
      .MetaTitle = r.Text(8),
      .Name = r.Text(9),
      .AvailableNow = r.Text(10),
      .AvailableLater = r.Text(11),
      .DeliveryInStock = r.Text(12),
      .DeliveryOutStock = r.Text(13),
      .Usage = r.Text(14),
  };
}

}  // namespace

errors::Result<sql::Pool*> ProductDescriptionService::handle() const {
  if (!db_) return dbError(db::ErrNoConnection);
  return db_.get();
}

errors::Result<model::ProductDescription> ProductDescriptionService::GetProductDescription(
    uint64_t productID, uint64_t productShopID, uint64_t productLangID) const {
  auto pool = handle();
  if (!pool) return errors::Fail(pool.error());
  auto row = (*pool)->QueryRow(kSelectSQL, {productID, productShopID, productLangID});
  if (!row) return dbError(row.error());
  return fromRow(*row);
}

errors::Result<> ProductDescriptionService::SaveProductDescription(uint64_t productID, uint64_t productShopID,
                                                                   uint64_t productLangID,
                                                                   const Updates& updates) const {
  for (const auto& [column, value] : updates) {
    if (!isUpdatable(column)) return errors::Fail(responseErrors::ErrBadField);
  }
  for (std::string_view column : kXHTMLColumns) {
    const auto it = updates.find(std::string(column));
    if (it != updates.end() && !isValidXHTML(it->second)) return errors::Fail(responseErrors::ErrInvalidHTML);
  }

  auto pool = handle();
  if (!pool) return errors::Fail(pool.error());
  sql::Pool& db = **pool;
  const std::vector<sql::Value> key{productID, productShopID, productLangID};

  auto existing = db.Query(kExistsSQL, key);
  if (!existing) return dbError(existing.error());
  if (existing->empty()) {
    if (auto inserted = db.Exec(kInsertSQL, key); !inserted) return dbError(inserted.error());
  }
  if (updates.empty()) return {};

  // The statement names columns only from the constant whitelist; the request's keys
  // merely select them, and every value is bound.
  std::string statement(kUpdateTable);
  std::vector<sql::Value> params;
  for (std::string_view column : kUpdatableColumns) {
    const auto it = updates.find(std::string(column));
    if (it == updates.end()) continue;
    if (!params.empty()) statement += ", ";
    statement.append("`").append(column).append("` = ?");
    params.emplace_back(it->second);
  }
  statement += kKeyCondition;
  params.insert(params.end(), key.begin(), key.end());
  if (auto updated = db.Exec(statement, params); !updated) return dbError(updated.error());
  return {};
}

ProductDescriptionService New(std::shared_ptr<sql::Pool> db) {
  return ProductDescriptionService(std::move(db));
}

}  // namespace productDescriptionService
