#pragma once
// The product editor's lists: a page of the product list and the saved revisions of one
// product's texts in one shop and language.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/writer.hpp"

namespace model {

// One product of the list: {"productID": 7, "name": "Thermo kettle"}.
struct ProductListItem {
  uint64_t ProductID = 0;
  std::string Name;
};

// {"items": [...], "next": 7}: Next is the last product id of a full page, to pass as
// `after` for the following page; absent (null) on the last page.
struct ProductListPage {
  std::vector<ProductListItem> Items;
  std::optional<uint64_t> Next;
};

// One save that changed texts: the changed columns' values before it, who saved and when.
// {"revision": 12, "saved_at": "...", "user_id": 3, "email": "...", "before": {"name": "..."}};
// "email" is empty when the account no longer exists.
struct ProductTextRevision {
  uint64_t Revision = 0;
  std::chrono::system_clock::time_point SavedAt{};
  uint64_t UserID = 0;
  std::string Email;
  std::map<std::string, std::string> Before;
};

// {"items": [...]}, newest first.
struct ProductTextHistory {
  std::vector<ProductTextRevision> Items;
};

// What the editor needs to know of the texts a save may set: each field with the most
// characters its column holds and whether it must be XHTML, and whether saves keep a history.
// {"items": [{"name": "name", "max_length": 128, "xhtml": false}, ...], "history": true}
struct ProductTextField {
  std::string Name;
  uint64_t MaxLength = 0;
  bool XHTML = false;
};
struct ProductTextFields {
  std::vector<ProductTextField> Items;
  bool History = false;
};

void to_json(json::Writer& w, const ProductListItem& p);
void to_json(json::Writer& w, const ProductTextField& f);
void to_json(json::Writer& w, const ProductTextFields& f);
void to_json(json::Writer& w, const ProductListPage& p);
void to_json(json::Writer& w, const ProductTextRevision& r);
void to_json(json::Writer& w, const ProductTextHistory& h);

}  // namespace model
