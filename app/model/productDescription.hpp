#pragma once
// A product's texts in one shop and one language: a row of the shop's ps_product_lang.
#include <cstdint>
#include <string>

#include "platform/json/writer.hpp"

namespace model {

struct ProductDescription {
  uint64_t ProductID = 0;  // id_product
  uint64_t ShopID = 0;     // id_shop
  uint64_t LangID = 0;     // id_lang
  std::string Description;
  std::string DescriptionShort;
  std::string LinkRewrite;
  std::string MetaDescription;
  std::string MetaKeywords;
  std::string MetaTitle;
  std::string Name;
  std::string AvailableNow;
  std::string AvailableLater;
  std::string DeliveryInStock;
  std::string DeliveryOutStock;
  std::string Usage;
};

void to_json(json::Writer& w, const ProductDescription& p);

}  // namespace model
