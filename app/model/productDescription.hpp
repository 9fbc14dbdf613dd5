#pragma once
// A product's texts in one shop and one language: a row of the shop's ps_product_lang.
#include <cstdint>
#include <string>

#include "platform/columns/columns.hpp"
#include "platform/json/writer.hpp"

namespace model {

struct ProductDescription {
  uint64_t ProductID = 0;
  uint64_t ShopID = 0;
  uint64_t LangID = 0;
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

// The row of ps_product_lang and its JSON form: the three key columns, then the texts. A save
// sets only the kUpdatable texts, in this order; the kXHTML ones must be well-formed XHTML.
// Every column name is quoted in statements: `usage` is a reserved word of MySQL.
inline constexpr columns::Column<ProductDescription> kProductDescriptionColumns[] = {
    {"id_product", "product_id", &ProductDescription::ProductID},
    {"id_shop", "shop_id", &ProductDescription::ShopID},
    {"id_lang", "lang_id", &ProductDescription::LangID},
    {"description", &ProductDescription::Description, columns::kUpdatable | columns::kXHTML},
    {"description_short", &ProductDescription::DescriptionShort, columns::kUpdatable | columns::kXHTML},
    {"link_rewrite", &ProductDescription::LinkRewrite},
    {"meta_description", &ProductDescription::MetaDescription, columns::kUpdatable},
    {"meta_keywords", &ProductDescription::MetaKeywords},
    {"meta_title", &ProductDescription::MetaTitle, columns::kUpdatable},
    {"name", &ProductDescription::Name, columns::kUpdatable},
    {"available_now", &ProductDescription::AvailableNow, columns::kUpdatable},
    {"available_later", &ProductDescription::AvailableLater, columns::kUpdatable},
    {"delivery_in_stock", &ProductDescription::DeliveryInStock},
    {"delivery_out_stock", &ProductDescription::DeliveryOutStock},
    {"usage", &ProductDescription::Usage, columns::kUpdatable | columns::kXHTML},
};

void to_json(json::Writer& w, const ProductDescription& p);

}  // namespace model
