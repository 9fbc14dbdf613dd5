#pragma once
// The product description endpoints under /api/v1/restricted/product-description.
#include <cstdint>

#include "app/service/productDescriptionService/productDescriptionService.hpp"
#include "platform/http/http.hpp"

namespace restricted {

// The product list's page size: `limit` 1 to kMaxListLimit, kDefaultListLimit when absent.
inline constexpr uint64_t kMaxListLimit = 100;
inline constexpr uint64_t kDefaultListLimit = 50;

class ProductDescriptionHandler {
 public:
  explicit ProductDescriptionHandler(productDescriptionService::ProductDescriptionService service)
      : productDescriptionService_(std::move(service)) {}

  // GET ?productID=&productShopID=&productLangID= -> the record, with its ETag.
  http::Result GetProductDescription(http::Ctx& c) const;
  // POST with the same query and a body of column -> text -> {"message": ...}. With If-Match
  // the save happens only when the row still has one of the tags (412 otherwise) and answers
  // the new ETag.
  http::Result SaveProductDescription(http::Ctx& c) const;
  // GET ?productShopID=&productLangID=&q=&after=&limit= -> {"items": [...], "next": ...}.
  http::Result List(http::Ctx& c) const;
  // GET -> the updatable fields with their sizes, and whether saves keep a history.
  http::Result Fields(http::Ctx& c) const;
  // GET ?productID=&productShopID=&productLangID= -> the revisions, newest first.
  http::Result History(http::Ctx& c) const;
  // POST ?productID=&productShopID=&productLangID=&revision= -> as a save of that revision's
  // former values.
  http::Result Restore(http::Ctx& c) const;

 private:
  productDescriptionService::ProductDescriptionService productDescriptionService_;
};

ProductDescriptionHandler NewProductDescriptionHandler(
    productDescriptionService::ProductDescriptionService service);

// The descriptions of the routes below for the generated API document (productDescription_docs.cpp).
void DescribeProductDescriptionRoutes(const http::Router& router, bool history);
// Registers the routes on `router` with a service on the process-wide database handle; the
// history routes only with PRODUCT_TEXT_HISTORY, whose table is created here when missing.
http::Router ProductDescriptionHandlerRoutes(http::Router router);

}  // namespace restricted
