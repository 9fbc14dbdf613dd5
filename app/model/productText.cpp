/*
 * Turns the product editor's lists and their entries into JSON objects. The page, the field list
 * and the history pass their vectors to Member, and the overloads for single entries give the form
 * of what is inside them.
 */
#include "app/model/productText.hpp"

namespace model {

// The key here is productID, while the other objects use snake case.
void to_json(json::Writer& w, const ProductListItem& p) {
  w.BeginObject().Member("productID", p.ProductID).Member("name", p.Name).EndObject();
}

void to_json(json::Writer& w, const ProductTextField& f) {
  w.BeginObject()
      .Member("name", f.Name)
      .Member("max_length", f.MaxLength)
      .Member("xhtml", f.XHTML)
      .EndObject();
}

void to_json(json::Writer& w, const ProductTextFields& f) {
  w.BeginObject().Member("items", f.Items).Member("history", f.History).EndObject();
}

void to_json(json::Writer& w, const ProductListPage& p) {
  w.BeginObject().Member("items", p.Items).Member("next", p.Next).EndObject();
}

void to_json(json::Writer& w, const ProductTextRevision& r) {
  w.BeginObject()
      .Member("revision", r.Revision)
      .Member("saved_at", r.SavedAt)
      .Member("user_id", r.UserID)
      .Member("email", r.Email)
      .Member("before", r.Before)
      .EndObject();
}

void to_json(json::Writer& w, const ProductTextHistory& h) {
  w.BeginObject().Member("items", h.Items).EndObject();
}

}  // namespace model
