// The descriptions of the product text routes for the generated API document.
#include "app/delivery/web/api/restricted/productDescription.hpp"
#include "app/delivery/web/docs/docs.hpp"
#include "app/model/productDescription.hpp"
#include "app/model/productText.hpp"

namespace restricted {

// Pass the same history flag that decided whether the history routes were registered. A registered
// route without a description is logged as an error when the document is sealed, while a
// description without a route never shows up in it.
void DescribeProductDescriptionRoutes(const http::Router& router, bool history) {
  using docs::Error;
  // The three ids that readKeys demands, shared by the operations on a single product. The list
  // spans products, so it names its own parameters instead.
  const std::vector<docs::Param> keys = {
      {.name = "productID", .required = true, .schema = docs::Integer()},
      {.name = "productShopID", .required = true, .schema = docs::Integer()},
      {.name = "productLangID", .required = true, .schema = docs::Integer()}};
  const docs::Answer gate401 = Error(401, "Not signed in, or the token is invalid or expired");
  const docs::Answer gate403 = Error(403, "The account is locked or its role may not edit product texts");
  // The false marks "field" as not required: it comes only with errors that name a column, such as
  // a text too long, while a bad id answers with "error" alone.
  const docs::Schema fieldMaybe = docs::Object({{"error", docs::String()}, {"field", docs::String(), false}});
  // Takes op by value so that the shared tag, sign-in mark and gate answers can be added to it.
  // Their place in the list does not matter, as the document keys answers by status.
  const auto describe = [&](std::string_view method, std::string_view path, docs::Operation op) {
    op.tag = "Product texts";
    op.signed_in = true;
    op.answers.push_back(gate401);
    op.answers.push_back(gate403);
    docs::Describe(router, method, path, std::move(op));
  };
  describe("GET", "/get-product-description",
           {.summary = "The texts of a product in a shop and a language",
            .params = keys,
            .answers = {{.status = 200,
                         .description = "The texts",
                         .body = docs::Record(model::kProductDescriptionColumns),
                         .headers = {"ETag"}},
                        Error(400, "An id is missing or not a number, or no such product")}});
  // A copy, because keys is used again below for routes that take no If-Match.
  std::vector<docs::Param> saveParams = keys;
  saveParams.push_back(
      {.name = "If-Match", .in = "header", .description = "the ETag read, to refuse a lost update"});
  // The body offers just the updatable columns, none of them required, so a client may send only
  // the texts it changes.
  describe(
      "POST", "/save-product-description",
      {.summary = "Save some of the texts (the row is created when missing)",
       .params = saveParams,
       .body = docs::RequestOf(columns::Names(model::kProductDescriptionColumns, columns::kUpdatable)),
       .answers = {{.status = 200, .description = "Saved", .body = docs::MessageBody(), .headers = {"ETag"}},
                   {.status = 400,
                    .description = "A bad id or field, malformed HTML or a text too long (the field named)",
                    .body = fieldMaybe},
                   Error(412, "Changed by someone else since the ETag given")}});
  // "next" is null on the last page.
  docs::Schema listPage = docs::Sample(model::ProductListPage{.Items = {{}}, .Next = 1}, {"next"});
  // The sample has Next = 1, from which only "integer" can be inferred, and a null would give only
  // "null"; so both types are set by hand. The key must match the one the model writes: as_object
  // throws if "next" is not in the schema.
  listPage.as_object()["properties"].as_object()["next"].as_object()["type"] =
      boost::json::array{"integer", "null"};
  describe("GET", "/list",
           {.summary = "The products of a shop in a language, by id, optionally searched by name",
            .params = {{.name = "productShopID", .required = true, .schema = docs::Integer()},
                       {.name = "productLangID", .required = true, .schema = docs::Integer()},
                       {.name = "q", .description = "a part of the name"},
                       {.name = "after",
                        .schema = docs::Integer(),
                        .description = "the last id of the page before"},
                       {.name = "limit", .schema = docs::Integer()}},
            .answers = {{.status = 200, .description = "One page", .body = listPage},
                        Error(400, "A parameter is missing or not a number")}});
  // The sample holds one default item because an empty list would be described as an array without
  // any item schema.
  describe("GET", "/fields",
           {.summary = "The editable texts with their limits",
            .answers = {{.status = 200,
                         .description = "The fields",
                         .body = docs::Sample(model::ProductTextFields{.Items = {{}}})}}});
  // From here on the routes exist only while history is on.
  if (!history) return;
  model::ProductTextRevision revision;
  // One entry lets the sample show what Before holds; the column name is just an example.
  revision.Before = {{"name", ""}};
  describe("GET", "/history",
           {.summary = "The saved revisions of a product's texts (PRODUCT_TEXT_HISTORY)",
            .params = keys,
            .answers = {{.status = 200,
                         .description = "Newest first",
                         .body = docs::Sample(model::ProductTextHistory{.Items = {revision}})},
                        Error(400, "An id is missing or not a number")}});
  // Copied for the same reason as saveParams: the revision belongs to this route alone.
  std::vector<docs::Param> restoreParams = keys;
  restoreParams.push_back({.name = "revision", .required = true, .schema = docs::Integer()});
  describe("POST", "/restore",
           {.summary = "Put the texts of a revision back (PRODUCT_TEXT_HISTORY)",
            .params = restoreParams,
            .answers = {{.status = 200, .description = "Restored", .body = docs::MessageBody()},
                        {.status = 400, .description = "A bad id or revision", .body = fieldMaybe},
                        Error(412, "Changed by someone else since the ETag given")}});
}

}  // namespace restricted
