/*
 * Writes a product's texts as JSON, driven by the column table.
 */
#include "app/model/productDescription.hpp"

namespace model {

void to_json(json::Writer& w, const ProductDescription& p) {
  columns::WriteJSON(w, p, kProductDescriptionColumns);
}

}  // namespace model
