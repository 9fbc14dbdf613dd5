#pragma once
// Reading and saving a product's localised texts in the shop's ps_product_lang table; the
// product list, conflict detection with validators and, when on, the history of saves.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/productDescription.hpp"
#include "app/model/productText.hpp"
#include "platform/errors/errors.hpp"
#include "platform/sql/sql.hpp"

namespace productDescriptionService {

// Column name -> new text.
using Updates = std::map<std::string, std::string>;

// The table of saved revisions (PRODUCT_TEXT_HISTORY).
inline constexpr std::string_view kHistoryTable = "qel_product_text_history";

// The failures of the catalogue besides those of SaveProductDescription: ErrEditConflict (a
// precondition that does not hold), ErrTextTooLong (its text is the field's name, "name") and
// ErrInvalidParameter (a revision the row does not have).

// One row of ps_product_lang.
struct Key {
  uint64_t ProductID = 0, ShopID = 0, LangID = 0;
};

// The strong validator of the texts a save may change: the SHA-256 of the updatable columns in
// their order, each as its length in bytes, ':' and the bytes, in hexadecimal and in quotes,
// e.g. "\"3f1c...\"" (66 characters). The same texts give the same validator on every instance.
std::string ETag(const model::ProductDescription& p);

// What a save requires of the row at the moment it writes (an If-Match header): that it exists
// (`any`, "*"), or that its validator is one of `tags` (no tags: nothing matches).
struct Precondition {
  bool any = false;
  std::vector<std::string> tags;
};

// The history of saves: off by default; `keep` revisions per product, shop and language
// (0: all of them).
struct History {
  bool on = false;
  int64_t keep = 50;
};

struct SaveOptions {
  std::optional<Precondition> ifMatch;
  uint64_t userID = 0;  // who saves, for the history
};

// The product list of one shop and language: `q` matches the name as a substring, without
// letter case, or equals a product id; pages of `limit` by product id, after `after`.
struct ListQuery {
  uint64_t ShopID = 0, LangID = 0;
  std::string Q;
  std::optional<uint64_t> After;
  uint64_t Limit = 50;
};

class ProductDescriptionService {
 public:
  // `db` may be null (no connection at start): every operation then fails.
  explicit ProductDescriptionService(std::shared_ptr<sql::Pool> db, History history = {})
      : db_(std::move(db)), history_(history) {}

  // The row of the three ids; a missing row is a "database error: ..." like any other failure.
  errors::Result<model::ProductDescription> GetProductDescription(uint64_t productID, uint64_t productShopID,
                                                                  uint64_t productLangID) const;

  // Sets the named columns of the row, creating the row (empty texts) when it is missing.
  // ErrBadField for a name outside the kUpdatable columns of model::kProductDescriptionColumns,
  // then ErrInvalidHTML for a kXHTML text that is not well-formed, both before the database is
  // touched. Values are stored as given; one longer than its column is ErrTextTooLong and
  // changes nothing of the row.
  errors::Result<> SaveProductDescription(uint64_t productID, uint64_t productShopID, uint64_t productLangID,
                                          const Updates& updates) const;

  // SaveProductDescription with a precondition and the history. With neither, the same
  // statements as SaveProductDescription and no validator back. Otherwise one transaction that
  // reads the row under lock, checks the precondition (ErrEditConflict, nothing written),
  // creates a missing row, records the changed columns' former values (history on, only when a
  // value changes), writes, and gives the row's new validator; a concurrent save of the same
  // row on any node makes it run again, so the check always meets the row it overwrites.
  errors::Result<std::optional<std::string>> Save(const Key& key, const Updates& updates,
                                                  const SaveOptions& options) const;

  // The updatable fields in whitelist order with their columns' sizes in characters (as the
  // database describes ps_product_lang) and the history's state.
  errors::Result<model::ProductTextFields> Fields() const;

  // A page of the product list.
  errors::Result<model::ProductListPage> List(const ListQuery& query) const;

  bool HistoryOn() const { return history_.on; }
  // The kept revisions of a row, newest first.
  errors::Result<model::ProductTextHistory> GetHistory(const Key& key) const;
  // Saves a revision's former values again, as Save does (XHTML check, precondition, history).
  // ErrInvalidParameter when the row has no such revision.
  errors::Result<std::optional<std::string>> Restore(const Key& key, uint64_t revision,
                                                     const SaveOptions& options) const;
  // Creates the history table when it is missing, saying so in one log line.
  errors::Result<> MigrateHistory() const;

 private:
  errors::Result<sql::Pool*> handle() const;
  std::shared_ptr<sql::Pool> db_;
  History history_;
};

ProductDescriptionService New(std::shared_ptr<sql::Pool> db, History history = {});

}  // namespace productDescriptionService
