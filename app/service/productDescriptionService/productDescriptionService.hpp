#pragma once
// Reading and saving a product's localised texts in the shop's ps_product_lang table.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/model/productDescription.hpp"
#include "platform/errors/errors.hpp"
#include "platform/sql/sql.hpp"

namespace productDescriptionService {

// Column name -> new text.
using Updates = std::map<std::string, std::string>;

class ProductDescriptionService {
 public:
  // `db` may be null (no connection at start): every operation then fails.
  explicit ProductDescriptionService(std::shared_ptr<sql::Pool> db) : db_(std::move(db)) {}

  // The row of the three ids; a missing row is a "database error: ..." like any other failure.
  errors::Result<model::ProductDescription> GetProductDescription(uint64_t productID, uint64_t productShopID,
                                                                  uint64_t productLangID) const;

  // Sets the named columns of the row, creating the row (empty texts) when it is missing.
  // ErrBadField for a name outside the kUpdatable columns of model::kProductDescriptionColumns,
  // then ErrInvalidHTML for a kXHTML text that is not well-formed, both before the database is
  // touched. Values are stored as given.
  errors::Result<> SaveProductDescription(uint64_t productID, uint64_t productShopID, uint64_t productLangID,
                                          const Updates& updates) const;

 private:
  errors::Result<sql::Pool*> handle() const;
  std::shared_ptr<sql::Pool> db_;
};

ProductDescriptionService New(std::shared_ptr<sql::Pool> db);

}  // namespace productDescriptionService
