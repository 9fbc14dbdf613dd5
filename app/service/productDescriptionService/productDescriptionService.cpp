#include "app/service/productDescriptionService/productDescriptionService.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "app/db/db.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/columns/columns.hpp"
#include "platform/fiber/fiber.hpp"
#include "platform/xml/xml.hpp"

namespace productDescriptionService {
namespace {

constexpr std::string_view kTable = "ps_product_lang";

const auto& kColumns = model::kProductDescriptionColumns;
constexpr size_t kKeyColumns = 3;

// A row holding the key and empty texts: VALUES (?, ?, ?, '', '', ...).
std::string InsertEmpty() {
  std::string values = "?, ?, ?";
  for (size_t i = kKeyColumns; i < std::size(kColumns); ++i) values += ", ''";
  return "INSERT INTO `" + std::string(kTable) + "` (" + columns::List(kColumns) + ") VALUES (" + values +
         ")";
}

const std::string kKeyCondition = " WHERE `id_product` = ? AND `id_shop` = ? AND `id_lang` = ?";
const std::string kSelectSQL = columns::Select(kTable, kColumns) + kKeyCondition + " LIMIT 1";
const std::string kExistsSQL = "SELECT 1 FROM `" + std::string(kTable) + "`" + kKeyCondition + " LIMIT 1";
const std::string kInsertSQL = InsertEmpty();
const std::string kUpdateTable = "UPDATE `" + std::string(kTable) + "` SET ";

// The check costs up to about 60 ns a byte on hostile shapes (many distinct names or deep
// nesting, bench/xhtml_bench): from 16 KiB on it passes 1 ms, so larger texts are checked on the
// compute pool while the network thread serves its other connections.
constexpr size_t kComputeBytes = 16 << 10;

bool isValidXHTML(std::string_view text) {
  if (text.size() < kComputeBytes) return xml::IsWellFormedFragment(text);
  bool valid = false;
  fiber::Compute([&] { valid = xml::IsWellFormedFragment(text); });
  return valid;
}

// The whitelist of a save, in the order an update names them, and the texts that must be XHTML.
const std::vector<std::string_view> kUpdatableColumns = columns::Names(kColumns, columns::kUpdatable);
const std::vector<std::string_view> kXHTMLColumns = columns::Names(kColumns, columns::kXHTML);

bool isUpdatable(std::string_view column) {
  return std::find(kUpdatableColumns.begin(), kUpdatableColumns.end(), column) != kUpdatableColumns.end();
}

errors::Failure dbError(const errors::Error& cause) {
  return errors::Fail(errors::Wrap("database error", cause));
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
  return columns::Read(*row, kColumns);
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
    // A save running at the same time may create the row first: then it exists, as needed.
    auto inserted = db.Exec(kInsertSQL, key);
    if (!inserted && !inserted.error().Is(sql::ErrDuplicateKey)) return dbError(inserted.error());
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
