#include "app/service/productDescriptionService/productDescriptionService.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include "app/db/db.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/columns/columns.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/fiber/fiber.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"
#include "platform/xml/xml.hpp"

namespace productDescriptionService {
namespace {

using model::ProductDescription;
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
// Inside a transaction: the row, locked until the transaction ends (on a cluster only on this
// node; a save of the row on another node fails this one's commit, which then runs again).
const std::string kLockSQL = columns::Select(kTable, kColumns) + kKeyCondition + " FOR UPDATE";
const std::string kExistsSQL = "SELECT 1 FROM `" + std::string(kTable) + "`" + kKeyCondition + " LIMIT 1";
const std::string kInsertSQL = InsertEmpty();
const std::string kUpdateTable = "UPDATE `" + std::string(kTable) + "` SET ";

// The list walks the shop's primary key (id_product, id_shop, id_lang) in order from `after` on:
// a page reads about as many rows as it shows times the shops and languages, and a search
// reads the table in key order until the page is full, with no index of our own on the shop's
// table. Left to itself the optimizer took the shop's index on id_lang and then looked up every
// row of the language by key, which made a search 2.5 times slower (bench/product_list.sh). The
// name is compared in a case-insensitive collation whatever the column's own, and the pattern's
// wildcards are escaped with '!'.
const std::string kListSelect = "SELECT `id_product`, `name` FROM `" + std::string(kTable) +
                                "` FORCE INDEX (PRIMARY) WHERE `id_shop` = ? AND `id_lang` = ?";
constexpr std::string_view kListAfter = " AND `id_product` > ?";
constexpr std::string_view kListName = " AND `name` LIKE ? COLLATE utf8mb4_unicode_ci ESCAPE '!'";
constexpr std::string_view kListNameOrID =
    " AND (`name` LIKE ? COLLATE utf8mb4_unicode_ci ESCAPE '!' OR `id_product` = ?)";
constexpr std::string_view kListOrder = " ORDER BY `id_product` LIMIT ?";

const std::string kColumnSizes =
    "SELECT `COLUMN_NAME`, `CHARACTER_MAXIMUM_LENGTH` FROM `information_schema`.`COLUMNS` "
    "WHERE `TABLE_SCHEMA` = DATABASE() AND `TABLE_NAME` = '" +
    std::string(kTable) + "'";

const std::string kCreateHistory =
    "CREATE TABLE IF NOT EXISTS `" + std::string(kHistoryTable) +
    "` ("
    "`revision` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT, "
    "`id_product` BIGINT UNSIGNED NOT NULL, "
    "`id_shop` BIGINT UNSIGNED NOT NULL, "
    "`id_lang` BIGINT UNSIGNED NOT NULL, "
    "`saved_at` DATETIME(3) NOT NULL, "
    "`user_id` BIGINT UNSIGNED NOT NULL, "
    "`before_texts` MEDIUMTEXT NOT NULL, "
    "PRIMARY KEY (`revision`), "
    "KEY `idx_qel_product_text_history_row` (`id_product`, `id_shop`, `id_lang`, `revision`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";
const std::string kHistoryExists =
    "SELECT 1 FROM `information_schema`.`TABLES` WHERE `TABLE_SCHEMA` = DATABASE() AND `TABLE_NAME` = '" +
    std::string(kHistoryTable) + "'";
const std::string kInsertRevision = "INSERT INTO `" + std::string(kHistoryTable) +
                                    "` (`id_product`, `id_shop`, `id_lang`, `saved_at`, `user_id`, "
                                    "`before_texts`) VALUES (?, ?, ?, ?, ?, ?)";
// The newest revision beyond the ones kept (OFFSET keep), and the trim below it.
const std::string kOldestKept = "SELECT `revision` FROM `" + std::string(kHistoryTable) + "`" +
                                kKeyCondition + " ORDER BY `revision` DESC LIMIT 1 OFFSET ?";
const std::string kTrimHistory =
    "DELETE FROM `" + std::string(kHistoryTable) + "`" + kKeyCondition + " AND `revision` <= ?";
const std::string kSelectHistory =
    "SELECT h.`revision`, h.`saved_at`, h.`user_id`, c.`email`, h.`before_texts` FROM `" +
    std::string(kHistoryTable) +
    "` h LEFT JOIN `qel_customers` c ON c.`id` = h.`user_id` "
    "WHERE h.`id_product` = ? AND h.`id_shop` = ? AND h.`id_lang` = ? ORDER BY h.`revision` DESC";
const std::string kSelectRevision =
    "SELECT `before_texts` FROM `" + std::string(kHistoryTable) + "`" + kKeyCondition + " AND `revision` = ?";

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

// A failed write: a text too long for its column names the column's field (its JSON key);
// anything else is a database error.
errors::Failure writeError(const errors::Error& cause) {
  if (!cause.Is(sql::ErrDataTooLong)) return dbError(cause);
  std::string field = sql::TooLongColumn(cause);
  for (const auto& c : kColumns) {
    if (c.name == field) field = std::string(c.key);
  }
  return errors::Fail(errors::WithCause(std::move(field), responseErrors::ErrTextTooLong));
}

// A search text that is a product id: decimal digits only.
std::optional<uint64_t> productID(std::string_view q) {
  uint64_t id = 0;
  const auto [end, ec] = std::from_chars(q.data(), q.data() + q.size(), id);
  if (q.empty() || q.front() < '0' || q.front() > '9' || ec != std::errc() || end != q.data() + q.size()) {
    return std::nullopt;
  }
  return id;
}

std::vector<sql::Value> keyValues(const Key& k) { return {k.ProductID, k.ShopID, k.LangID}; }

// The text of `column` in `p` (a column of kColumns holding text).
const std::string& text(const ProductDescription& p, std::string_view column) {
  for (const auto& c : kColumns) {
    if (c.name == column) return p.*std::get<std::string ProductDescription::*>(c.member);
  }
  static const std::string kNone;
  return kNone;
}

// The UPDATE of the named columns, in whitelist order, and its parameters. The statement names
// columns only from the constant whitelist; the request's keys merely select them, and every
// value is bound.
std::pair<std::string, std::vector<sql::Value>> updateStatement(const Key& key, const Updates& updates) {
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
  for (auto& v : keyValues(key)) params.push_back(std::move(v));
  return {std::move(statement), std::move(params)};
}

bool holds(const Precondition& p, const std::optional<ProductDescription>& row) {
  if (!row) return false;
  if (p.any) return true;
  const std::string tag = ETag(*row);
  return std::find(p.tags.begin(), p.tags.end(), tag) != p.tags.end();
}

// The row under lock, or none.
errors::Result<std::optional<ProductDescription>> lockRow(sql::Tx& tx, const Key& key) {
  auto rows = tx.Query(kLockSQL, keyValues(key));
  if (!rows) return errors::Fail(rows.error());
  if (rows->empty()) return std::optional<ProductDescription>{};
  return std::optional<ProductDescription>(columns::Read(rows->front(), kColumns));
}

std::string encodeTexts(const Updates& texts) {
  json::Writer w;
  w.BeginObject();
  for (const auto& [column, value] : texts) w.Member(column, value);
  w.EndObject();
  return w.Take();
}

// A stored revision's texts; members that are not texts are left out.
Updates decodeTexts(std::string_view stored) {
  Updates out;
  boost::system::error_code ec;
  const auto v = boost::json::parse(stored, ec);
  if (ec || !v.is_object()) return out;
  for (const auto& m : v.as_object()) {
    if (m.value().is_string()) out.emplace(m.key(), m.value().as_string().c_str());
  }
  return out;
}

}  // namespace

std::string ETag(const ProductDescription& p) {
  std::string material;
  for (std::string_view column : kUpdatableColumns) {
    const std::string& t = text(p, column);
    material.append(std::to_string(t.size())).append(":").append(t);
  }
  return "\"" + crypto::SHA256Hex(material) + "\"";
}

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
  auto saved = Save({productID, productShopID, productLangID}, updates, {});
  if (!saved) return errors::Fail(saved.error());
  return {};
}

errors::Result<std::optional<std::string>> ProductDescriptionService::Save(const Key& key,
                                                                           const Updates& updates,
                                                                           const SaveOptions& options) const {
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
  const std::vector<sql::Value> keyParams = keyValues(key);

  if (!options.ifMatch && !history_.on) {
    auto existing = db.Query(kExistsSQL, keyParams);
    if (!existing) return dbError(existing.error());
    if (existing->empty()) {
      // A save running at the same time may create the row first: then it exists, as needed.
      auto inserted = db.Exec(kInsertSQL, keyParams);
      if (!inserted && !inserted.error().Is(sql::ErrDuplicateKey)) return dbError(inserted.error());
    }
    if (updates.empty()) return std::optional<std::string>{};
    const auto [statement, params] = updateStatement(key, updates);
    if (auto updated = db.Exec(statement, params); !updated) return writeError(updated.error());
    return std::optional<std::string>{};
  }

  // The failure that ends the transaction, kept apart from the statement failures it returns
  // so that the answer tells a refused precondition from a database error.
  std::optional<errors::Error> refused;
  std::string etag;
  auto done = db.Transaction([&](sql::Tx& tx) -> errors::Result<> {
    refused.reset();
    auto row = lockRow(tx, key);
    if (!row) return errors::Fail(row.error());
    if (options.ifMatch && !holds(*options.ifMatch, *row)) {
      refused = responseErrors::ErrEditConflict;
      return errors::Fail(*refused);
    }
    if (!*row) {
      auto inserted = tx.Exec(kInsertSQL, keyParams);
      if (!inserted && !inserted.error().Is(sql::ErrDuplicateKey)) return errors::Fail(inserted.error());
      // Created here or by a save that committed first: read it as it is now.
      row = lockRow(tx, key);
      if (!row) return errors::Fail(row.error());
      if (!*row) return errors::Fail(sql::ErrNoRows);
    }
    Updates before;
    for (const auto& [column, value] : updates) {
      if (const std::string& was = text(**row, column); was != value) before.emplace(column, was);
    }
    if (!before.empty()) {
      const auto [statement, params] = updateStatement(key, updates);
      if (auto updated = tx.Exec(statement, params); !updated) {
        if (updated.error().Is(sql::ErrDataTooLong)) refused = writeError(updated.error()).error;
        return errors::Fail(updated.error());
      }
      if (history_.on) {
        std::vector<sql::Value> values = keyParams;
        values.emplace_back(std::chrono::system_clock::now());
        values.emplace_back(options.userID);
        values.emplace_back(encodeTexts(before));
        if (auto r = tx.Exec(kInsertRevision, values); !r) return errors::Fail(r.error());
        if (history_.keep > 0) {
          std::vector<sql::Value> at = keyParams;
          at.emplace_back(static_cast<uint64_t>(history_.keep));
          auto oldest = tx.Query(kOldestKept, at);
          if (!oldest) return errors::Fail(oldest.error());
          if (!oldest->empty()) {
            std::vector<sql::Value> trim = keyParams;
            trim.emplace_back(oldest->front().Uint(0));
            if (auto r = tx.Exec(kTrimHistory, trim); !r) return errors::Fail(r.error());
          }
        }
      }
      row = lockRow(tx, key);
      if (!row) return errors::Fail(row.error());
      if (!*row) return errors::Fail(sql::ErrNoRows);
    }
    etag = ETag(**row);
    return {};
  });
  if (refused) return errors::Fail(*refused);
  if (!done) return dbError(done.error());
  return std::optional<std::string>(etag);
}

errors::Result<model::ProductTextFields> ProductDescriptionService::Fields() const {
  auto pool = handle();
  if (!pool) return errors::Fail(pool.error());
  auto rows = (*pool)->Query(kColumnSizes);
  if (!rows) return dbError(rows.error());
  std::map<std::string, uint64_t, std::less<>> sizes;
  for (const auto& r : *rows) sizes.emplace(r.Text(0), r.Uint(1));
  model::ProductTextFields fields;
  fields.History = history_.on;
  for (std::string_view column : kUpdatableColumns) {
    const auto size = sizes.find(column);
    const bool xhtml = std::find(kXHTMLColumns.begin(), kXHTMLColumns.end(), column) != kXHTMLColumns.end();
    fields.Items.push_back({std::string(column), size == sizes.end() ? 0 : size->second, xhtml});
  }
  return fields;
}

errors::Result<model::ProductListPage> ProductDescriptionService::List(const ListQuery& query) const {
  auto pool = handle();
  if (!pool) return errors::Fail(pool.error());
  std::string statement = kListSelect;
  std::vector<sql::Value> params{query.ShopID, query.LangID};
  if (query.After) {
    statement += kListAfter;
    params.emplace_back(*query.After);
  }
  if (!query.Q.empty()) {
    std::string pattern = "%";
    for (char ch : query.Q) {
      if (ch == '%' || ch == '_' || ch == '!') pattern += '!';
      pattern += ch;
    }
    pattern += '%';
    params.emplace_back(std::move(pattern));
    if (auto id = productID(query.Q)) {
      statement += kListNameOrID;
      params.emplace_back(*id);
    } else {
      statement += kListName;
    }
  }
  statement += kListOrder;
  params.emplace_back(query.Limit + 1);  // one more tells whether a next page exists
  auto rows = (*pool)->Query(statement, params);
  if (!rows) return dbError(rows.error());
  model::ProductListPage page;
  for (const auto& r : *rows) {
    if (page.Items.size() == query.Limit) {
      page.Next = page.Items.back().ProductID;
      break;
    }
    page.Items.push_back({r.Uint(0), r.Text(1)});
  }
  return page;
}

errors::Result<model::ProductTextHistory> ProductDescriptionService::GetHistory(const Key& key) const {
  auto pool = handle();
  if (!pool) return errors::Fail(pool.error());
  auto rows = (*pool)->Query(kSelectHistory, keyValues(key));
  if (!rows) return dbError(rows.error());
  model::ProductTextHistory history;
  for (const auto& r : *rows) {
    history.Items.push_back(
        {r.Uint(0), r.TimeAt(1).value_or(sql::Time{}), r.Uint(2), r.Text(3), decodeTexts(r.Text(4))});
  }
  return history;
}

errors::Result<std::optional<std::string>> ProductDescriptionService::Restore(
    const Key& key, uint64_t revision, const SaveOptions& options) const {
  auto pool = handle();
  if (!pool) return errors::Fail(pool.error());
  std::vector<sql::Value> params = keyValues(key);
  params.emplace_back(revision);
  auto rows = (*pool)->Query(kSelectRevision, params);
  if (!rows) return dbError(rows.error());
  if (rows->empty()) return errors::Fail(responseErrors::ErrInvalidParameter);
  Updates texts = decodeTexts(rows->front().Text(0));
  // A column the whitelist no longer has is not written back.
  std::erase_if(texts, [](const auto& t) { return !isUpdatable(t.first); });
  return Save(key, texts, options);
}

errors::Result<> ProductDescriptionService::MigrateHistory() const {
  auto pool = handle();
  if (!pool) return errors::Fail(pool.error());
  auto present = (*pool)->Query(kHistoryExists);
  if (!present) return errors::Fail(present.error());
  if (!present->empty()) return {};
  if (auto r = (*pool)->Exec(kCreateHistory); !r) return errors::Fail(r.error());
  logging::Log("PRODUCT_TEXT_HISTORY: created the table {}", kHistoryTable);
  return {};
}

ProductDescriptionService New(std::shared_ptr<sql::Pool> db, History history) {
  return ProductDescriptionService(std::move(db), history);
}

}  // namespace productDescriptionService
