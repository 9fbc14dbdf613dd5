#pragma once
// The product description endpoints under /api/v1/restricted/product-description.
#include "app/service/productDescriptionService/productDescriptionService.hpp"
#include "platform/http/http.hpp"

namespace restricted {

class ProductDescriptionHandler {
 public:
  explicit ProductDescriptionHandler(productDescriptionService::ProductDescriptionService service)
      : productDescriptionService_(std::move(service)) {}

  // GET ?productID=&productShopID=&productLangID= -> the record.
  http::Result GetProductDescription(http::Ctx& c) const;
  // POST with the same query and a body of column -> text -> {"message": ...}.
  http::Result SaveProductDescription(http::Ctx& c) const;

 private:
  productDescriptionService::ProductDescriptionService productDescriptionService_;
};

ProductDescriptionHandler NewProductDescriptionHandler(
    productDescriptionService::ProductDescriptionService service);

// Registers both routes on `router` with a service on the process-wide database handle.
http::Router ProductDescriptionHandlerRoutes(http::Router router);

}  // namespace restricted
