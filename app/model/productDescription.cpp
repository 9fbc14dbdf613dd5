#include "app/model/productDescription.hpp"

namespace model {

void to_json(json::Writer& w, const ProductDescription& p) {
  w.BeginObject()
      .Member("product_id", p.ProductID)
      .Member("shop_id", p.ShopID)
      .Member("lang_id", p.LangID)
      .Member("description", p.Description)
      .Member("description_short", p.DescriptionShort)
      .Member("link_rewrite", p.LinkRewrite)
      .Member("meta_description", p.MetaDescription)
      .Member("meta_keywords", p.MetaKeywords)
      .Member("meta_title", p.MetaTitle)
      .Member("name", p.Name)
      .Member("available_now", p.AvailableNow)
      .Member("available_later", p.AvailableLater)
      .Member("delivery_in_stock", p.DeliveryInStock)
      .Member("delivery_out_stock", p.DeliveryOutStock)
      .Member("usage", p.Usage)
      .EndObject();
}

}  // namespace model
