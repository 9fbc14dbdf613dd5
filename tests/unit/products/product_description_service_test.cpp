// The product description service without a database: the checks that run before any
// statement, and the record's JSON shape.
#include <gtest/gtest.h>

#include <string>

#include "app/db/db.hpp"
#include "app/model/productDescription.hpp"
#include "app/service/productDescriptionService/productDescriptionService.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/json/writer.hpp"

namespace {

namespace pds = productDescriptionService;
namespace re = responseErrors;

// No pool: anything that reaches the database fails with "database error: ...", so the
// error tells which check decided.
const pds::ProductDescriptionService kService = pds::New(nullptr);

// The ids are fixed at 1 because these tests vary only the updates.
errors::Result<> Save(const pds::Updates& u) { return kService.SaveProductDescription(1, 1, 1, u); }

TEST(ProductDescriptionService, RefusesColumnsOutsideTheWhitelist) {
  // Names must match exactly: another case, a trailing space or added backticks are enough to be
  // refused. Some rows, such as link_rewrite, are members of the record that can be read but not
  // saved here. The last row holds backticks that would end a quoted identifier if it ever became
  // part of a statement.
  for (const char* column :
       {"link_rewrite", "meta_keywords", "delivery_in_stock", "delivery_out_stock", "id_product", "Name",
        "DESCRIPTION", "name ", "`name`", "", "name`=1,`meta_keywords"}) {
    // The valid name column goes along to show that one bad column refuses the whole save.
    auto r = Save({{"name", "ok"}, {column, "x"}});
    ASSERT_FALSE(r) << column;
    EXPECT_TRUE(errors::Is(r.error(), re::ErrBadField)) << column << ": " << r.error().Text();
  }
}

TEST(ProductDescriptionService, WhitelistIsCheckedBeforeXhtml) {
  // Both entries are wrong, so the error tells which check ran first, whatever the order of the
  // columns.
  auto r = Save({{"description", "not markup"}, {"link_rewrite", "x"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), re::ErrBadField));
}

TEST(ProductDescriptionService, RichTextsMustBeXhtml) {
  for (const char* column : {"description", "description_short", "usage"}) {
    // The empty string is refused too, because a fragment needs at least one element. A rich text
    // therefore cannot be cleared by saving "".
    for (const char* text : {"", "plain text", "<p>unclosed", "<p>a</P>", "<p>&nbsp;</p>"}) {
      auto r = Save({{"name", "ok"}, {column, text}});
      ASSERT_FALSE(r) << column << " " << text;
      EXPECT_TRUE(errors::Is(r.error(), re::ErrInvalidHTML))
          << column << " " << text << ": " << r.error().Text();
    }
  }
}

TEST(ProductDescriptionService, OtherColumnsTakeAnyTextAndThenNeedTheDatabase) {
  // The first five values would all fail the markup check, and the description passes it with text
  // between its paragraphs. The connection error then proves that every check was passed.
  auto r = Save({{"name", "plain text"},
                 {"meta_title", ""},
                 {"meta_description", "a < b & c"},
                 {"available_now", "&nbsp;"},
                 {"available_later", "<"},
                 {"description", "<p>a</p> b <p>c</p>"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), db::ErrNoConnection));
  // rfind with position 0 tests for a prefix. The prefix does not hide the cause, so errors::Is
  // still finds ErrNoConnection.
  EXPECT_EQ(r.error().Text().rfind("database error: ", 0), 0u) << r.error().Text();
  EXPECT_EQ(re::GetErrorStatus(r.error()), 500);
}

TEST(ProductDescriptionService, WithoutDatabaseEveryAccessFails) {
  // An empty set of updates is not answered early as a success; it needs the database like any
  // other save.
  auto empty = Save({});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(errors::Is(empty.error(), db::ErrNoConnection));
  auto read = kService.GetProductDescription(1, 1, 1);
  ASSERT_FALSE(read);
  EXPECT_TRUE(errors::Is(read.error(), db::ErrNoConnection));
  EXPECT_EQ(read.error().Text().rfind("database error: ", 0), 0u) << read.error().Text();
}

TEST(ProductDescription, JsonMembersInDeclaredOrder) {
  // The initialisers are positional, and each text differs from the others so that two swapped
  // members would show in the output. The product id is the largest uint64_t, which would come out
  // wrong if it were written as a signed number or a double.
  const model::ProductDescription p{18446744073709551615u,
                                    2,
                                    3,
                                    "<p>d</p>",
                                    "ds",
                                    "lr",
                                    "md",
                                    "mk",
                                    "mt",
                                    "n",
                                    "an",
                                    "al",
                                    "dis",
                                    "dos",
                                    "u"};
  EXPECT_EQ(
      json::Encode(p),
      "{\"product_id\":18446744073709551615,\"shop_id\":2,\"lang_id\":3,"
      "\"description\":\"\\u003cp\\u003ed\\u003c/p\\u003e\",\"description_short\":\"ds\","
      "\"link_rewrite\":\"lr\",\"meta_description\":\"md\",\"meta_keywords\":\"mk\",\"meta_title\":\"mt\","
      "\"name\":\"n\",\"available_now\":\"an\",\"available_later\":\"al\",\"delivery_in_stock\":\"dis\","
      "\"delivery_out_stock\":\"dos\",\"usage\":\"u\"}");
}

}  // namespace
