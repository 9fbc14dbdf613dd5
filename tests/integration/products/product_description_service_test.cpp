// ProductDescriptionService against a real MariaDB database loaded from deploy/schema.sql.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/service/productDescriptionService/productDescriptionService.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "common/support.hpp"
#include "platform/sql/sql.hpp"
#include "platform/xml/xml.hpp"

namespace {

namespace pds = productDescriptionService;
namespace re = responseErrors;
using testsupport::Database;

// One fixed order for inserting and for reading back. The expected rows below list their 15 values
// in this order: the three ids at 0 to 2, description at 3, name at 9 and usage at 14.
constexpr const char* kColumns =
    "`id_product`, `id_shop`, `id_lang`, `description`, `description_short`, `link_rewrite`, "
    "`meta_description`, "
    "`meta_keywords`, `meta_title`, `name`, `available_now`, `available_later`, `delivery_in_stock`, "
    "`delivery_out_stock`, `usage`";

// Tests call the service and then check the table through db_ directly, so a wrong read in the
// service cannot hide a wrong write. Each test has its own database.
class ProductDescriptionDB : public testing::Test {
 protected:
  void SetUp() override { Open(false); }

  void Open(bool demo) {
    db_ = Database::Create(demo);
    auto pool = sql::Pool::Open(db_->PoolOptions());
    ASSERT_TRUE(pool) << pool.error().Text();
    // The service needs an open pool, so it is built here and held by pointer rather than being a
    // plain member.
    service_ = std::make_unique<pds::ProductDescriptionService>(pds::New(*pool));
  }

  // Every column of the row as stored (NULL as nullopt), or nothing when there is no row.
  std::optional<std::vector<std::optional<std::string>>> Stored(int product, int shop, int lang) {
    auto rows =
        db_->Query(std::string("SELECT ") + kColumns +
                   " FROM `ps_product_lang` WHERE `id_product` = " + std::to_string(product) +
                   " AND `id_shop` = " + std::to_string(shop) + " AND `id_lang` = " + std::to_string(lang));
    if (rows.empty()) return std::nullopt;
    return rows.front();
  }

  // A row whose every text differs, so a column read into the wrong field shows.
  void InsertFull(int product, int shop, int lang) {
    db_->Exec(
        std::string("INSERT INTO `ps_product_lang` (") + kColumns + ") VALUES (" + std::to_string(product) +
        ", " + std::to_string(shop) + ", " + std::to_string(lang) +
        ", '<p>d</p>', '<p>ds</p>', 'lr', 'md', 'mk', 'mt', 'n', 'an', 'al', 'dis', 'dos', '<p>u</p>')");
  }

  // Declared before the service, so it is destroyed after it and the database outlives its user.
  std::unique_ptr<Database> db_;
  std::unique_ptr<pds::ProductDescriptionService> service_;
};

TEST_F(ProductDescriptionDB, ReadsEveryColumnIntoItsField) {
  InsertFull(7, 2, 3);
  // The ids are product, shop and language in that order, and all differ, so two of them swapped
  // would find no row.
  auto p = service_->GetProductDescription(7, 2, 3);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->ProductID, 7u);
  EXPECT_EQ(p->ShopID, 2u);
  EXPECT_EQ(p->LangID, 3u);
  EXPECT_EQ(p->Description, "<p>d</p>");
  EXPECT_EQ(p->DescriptionShort, "<p>ds</p>");
  EXPECT_EQ(p->LinkRewrite, "lr");
  EXPECT_EQ(p->MetaDescription, "md");
  EXPECT_EQ(p->MetaKeywords, "mk");
  EXPECT_EQ(p->MetaTitle, "mt");
  EXPECT_EQ(p->Name, "n");
  EXPECT_EQ(p->AvailableNow, "an");
  EXPECT_EQ(p->AvailableLater, "al");
  EXPECT_EQ(p->DeliveryInStock, "dis");
  EXPECT_EQ(p->DeliveryOutStock, "dos");
  EXPECT_EQ(p->Usage, "<p>u</p>");
}

TEST_F(ProductDescriptionDB, NullColumnsReadAsEmptyTexts) {
  // Only the key is given, which leaves the text columns NULL. The view has plain strings, so NULL
  // and an empty text look the same to a reader of the service.
  db_->Exec("INSERT INTO `ps_product_lang` (`id_product`, `id_shop`, `id_lang`) VALUES (1, 1, 1)");
  auto p = service_->GetProductDescription(1, 1, 1);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->Description, "");
  EXPECT_EQ(p->Usage, "");
  EXPECT_EQ(p->MetaTitle, "");
}

TEST_F(ProductDescriptionDB, MissingRowIsADatabaseError) {
  InsertFull(1, 1, 1);
  // Each triple differs from the stored row in one id only, so a query that left out any of the
  // three conditions would find the row and fail the test.
  for (auto [product, shop, lang] : {std::tuple{2, 1, 1}, {1, 2, 1}, {1, 1, 2}}) {
    auto p = service_->GetProductDescription(product, shop, lang);
    ASSERT_FALSE(p);
    // rfind with position 0 can match only at the start, so this is a prefix test. The wrapping
    // must still let errors::Is find the original cause, as the next line checks.
    EXPECT_EQ(p.error().Text().rfind("database error: ", 0), 0u) << p.error().Text();
    EXPECT_TRUE(errors::Is(p.error(), sql::ErrNoRows));
    EXPECT_EQ(re::GetErrorStatus(p.error()), 500);
  }
}

TEST_F(ProductDescriptionDB, SaveCreatesAMissingRowThenUpdatesIt) {
  ASSERT_TRUE(service_->SaveProductDescription(5, 1, 2, {{"name", "Kettle"}, {"description", "<p>Hot</p>"}}));
  auto row = Stored(5, 1, 2);
  ASSERT_TRUE(row);
  // Columns that the save did not name are stored as empty texts in the new row, not as NULL.
  const std::vector<std::optional<std::string>> expected{"5", "1",      "2", "<p>Hot</p>", "", "", "", "",
                                                         "",  "Kettle", "",  "",           "", "", ""};
  EXPECT_EQ(*row, expected);
}

TEST_F(ProductDescriptionDB, EmptySaveCreatesARowOfEmptyTextsOnce) {
  ASSERT_TRUE(service_->SaveProductDescription(9, 1, 1, {}));
  ASSERT_TRUE(service_->SaveProductDescription(9, 1, 1, {}));
  // Reads the whole table instead of one key, so a second row from the repeated save would show
  // whatever its ids.
  auto rows = db_->Query(std::string("SELECT ") + kColumns + " FROM `ps_product_lang`");
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<std::optional<std::string>> expected{"9", "1", "1", "", "", "", "", "",
                                                         "",  "",  "",  "", "", "", ""};
  EXPECT_EQ(rows.front(), expected);
}

TEST_F(ProductDescriptionDB, EmptySaveLeavesAnExistingRowAlone) {
  InsertFull(1, 1, 1);
  const auto before = Stored(1, 1, 1);
  ASSERT_TRUE(service_->SaveProductDescription(1, 1, 1, {}));
  // Covers all columns: a save that reset the unnamed ones to empty texts, as for a new row, would
  // be caught here.
  EXPECT_EQ(Stored(1, 1, 1), before);
}

TEST_F(ProductDescriptionDB, UpdatesOnlyTheNamedColumnsOfTheNamedRow) {
  // The three neighbours each share two of the three ids with the target row, so an update with an
  // incomplete condition would change at least one of them.
  InsertFull(1, 1, 1);
  InsertFull(1, 1, 2);
  InsertFull(1, 2, 1);
  InsertFull(2, 1, 1);
  // Sorting by the first three columns gives both snapshots the same order, so they can be
  // compared as a whole.
  const auto others = db_->Query(
      "SELECT * FROM `ps_product_lang` WHERE NOT (`id_product` = 1 AND `id_shop` = 1 "
      "AND `id_lang` = 1) ORDER BY 1, 2, 3");
  // An empty text is a value to store, not a sign to skip the column: meta_title goes from "mt" to
  // "". The other two change to their new texts, and the rest stay as inserted.
  ASSERT_TRUE(service_->SaveProductDescription(
      1, 1, 1, {{"usage", "<p>new usage</p>"}, {"meta_title", ""}, {"available_later", "soon"}}));
  const std::vector<std::optional<std::string>> expected{"1",  "1",    "1",   "<p>d</p>", "<p>ds</p>",
                                                         "lr", "md",   "mk",  "",         "n",
                                                         "an", "soon", "dis", "dos",      "<p>new usage</p>"};
  EXPECT_EQ(Stored(1, 1, 1), expected);
  EXPECT_EQ(db_->Query("SELECT * FROM `ps_product_lang` WHERE NOT (`id_product` = 1 AND `id_shop` = 1 "
                       "AND `id_lang` = 1) ORDER BY 1, 2, 3"),
            others);
}

TEST_F(ProductDescriptionDB, EveryWhitelistedColumnCanBeSet) {
  pds::Updates all;
  // The names come from the model's own column list, so a column made updatable later is saved
  // here too. Each value is wrapped in markup because the rich text columns accept only
  // well-formed markup.
  for (std::string_view c : columns::Names(model::kProductDescriptionColumns, columns::kUpdatable)) {
    all[std::string(c)] = "<b>" + std::string(c) + "</b>";
  }
  ASSERT_TRUE(service_->SaveProductDescription(3, 3, 3, all));
  auto p = service_->GetProductDescription(3, 3, 3);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->Description, "<b>description</b>");
  EXPECT_EQ(p->DescriptionShort, "<b>description_short</b>");
  EXPECT_EQ(p->MetaDescription, "<b>meta_description</b>");
  EXPECT_EQ(p->MetaTitle, "<b>meta_title</b>");
  EXPECT_EQ(p->Name, "<b>name</b>");
  EXPECT_EQ(p->AvailableNow, "<b>available_now</b>");
  EXPECT_EQ(p->AvailableLater, "<b>available_later</b>");
  EXPECT_EQ(p->Usage, "<b>usage</b>");
  // This column is not among the updatable ones, so it keeps the empty text the new row was
  // created with.
  EXPECT_EQ(p->LinkRewrite, "");
}

TEST_F(ProductDescriptionDB, RefusedSavesTouchNothing) {
  InsertFull(1, 1, 1);
  const auto before = db_->Query("SELECT * FROM `ps_product_lang` ORDER BY 1, 2, 3");
  struct Case {
    pds::Updates updates;
    // A reference, so it has to name an error that outlives the list; the ones used here are the
    // shared errors of responseErrors.
    const errors::Error& want;
  };
  // Names must match exactly: another letter case, added quotes or SQL inside a name are all
  // refused. One bad entry refuses the whole save, even beside a valid one. Where a forbidden
  // column and a text without markup come together, the bad field is reported. An empty usage is
  // refused as markup, while plain columns may be empty.
  const std::vector<Case> cases{
      {{{"name", "x"}, {"link_rewrite", "y"}}, re::ErrBadField},
      {{{"Name", "x"}}, re::ErrBadField},
      {{{"name` = 'pwned', `meta_keywords", "x"}}, re::ErrBadField},
      {{{"name = 'pwned' WHERE 1=1; --", "x"}}, re::ErrBadField},
      {{{"`name`", "x"}}, re::ErrBadField},
      {{{"description", "no markup"}, {"meta_keywords", "y"}}, re::ErrBadField},
      {{{"name", "x"}, {"description", "<p>unclosed"}}, re::ErrInvalidHTML},
      {{{"description_short", "<p>fine</p>"}, {"usage", ""}}, re::ErrInvalidHTML},
  };
  for (const auto& c : cases) {
    // Ids without a row: had any statement run, the save would have created one.
    for (auto [product, shop, lang] : {std::tuple{1, 1, 1}, {4, 4, 4}}) {
      auto r = service_->SaveProductDescription(product, shop, lang, c.updates);
      ASSERT_FALSE(r) << c.updates.begin()->first;
      EXPECT_TRUE(errors::Is(r.error(), c.want)) << c.updates.begin()->first << ": " << r.error().Text();
    }
  }
  // The whole table is compared, so this covers both kinds of id: row 1, 1, 1 keeps its texts and
  // no row 4, 4, 4 appears.
  EXPECT_EQ(db_->Query("SELECT * FROM `ps_product_lang` ORDER BY 1, 2, 3"), before);
}

TEST_F(ProductDescriptionDB, ValuesAreStoredVerbatim) {
  // Quotes, backslashes, SQL fragments, LIKE and printf signs, outer blanks and multi-byte
  // characters must come back byte for byte.
  const std::vector<std::string> values{
      "O'Reilly \"quoted\" `ticked`",
      "back\\slash \\' \\\" \\\\ \\0 \\n",
      "'); DROP TABLE `ps_product_lang`; --",
      "x' WHERE 1=1 OR name='",
      "100% _under_ %s %d",
      "  padded \t\r\n  ",
      std::string("nul\0inside", 10),
      "Zażółć gęślą jaźń 😀",
  };
  for (size_t i = 0; i < values.size(); ++i) {
    const auto& v = values[i];
    // Each value goes into its own language row, ids 1 to 8, so no value overwrites the one
    // before. It is saved in two columns at once to check more than one value in a statement.
    ASSERT_TRUE(service_->SaveProductDescription(1, 1, i + 1, {{"name", v}, {"meta_description", v}})) << i;
    auto p = service_->GetProductDescription(1, 1, i + 1);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->Name, v) << i;
    EXPECT_EQ(p->MetaDescription, v) << i;
  }
  // Rich texts too, markup and references untouched.
  const std::string rich = "<p title=\"it&apos;s\">a &amp; b &#160;'\\'</p><!-- ' -->";
  ASSERT_TRUE(service_->SaveProductDescription(2, 1, 1, {{"description", rich}}));
  EXPECT_EQ(service_->GetProductDescription(2, 1, 1)->Description, rich);
  // Eight values and the rich text make 9 rows. The count also shows that the DROP TABLE text was
  // stored and not run.
  EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM `ps_product_lang`").front().front(),
            std::to_string(values.size() + 1));
}

TEST_F(ProductDescriptionDB, DatabaseFailuresAreWrapped) {
  // Without the table every statement fails in the server. The prefix is the same as for a missing
  // row, but the cause must not be ErrNoRows, so callers can tell the two apart.
  db_->Exec("DROP TABLE `ps_product_lang`");
  auto read = service_->GetProductDescription(1, 1, 1);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Text().rfind("database error: ", 0), 0u) << read.error().Text();
  EXPECT_FALSE(errors::Is(read.error(), sql::ErrNoRows));
  auto save = service_->SaveProductDescription(1, 1, 1, {{"name", "x"}});
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().Text().rfind("database error: ", 0), 0u) << save.error().Text();
  EXPECT_EQ(re::GetErrorStatus(save.error()), 500);
}

TEST(ProductDescriptionDemo, DemoTextsAreReadableAndWellFormed) {
  auto db = Database::Create(true);
  const auto rows = db->Query(
      "SELECT `id_lang`, `description`, `description_short`, `usage`, `name` FROM `ps_product_lang` "
      "WHERE `id_product` = 1 AND `id_shop` = 1 ORDER BY `id_lang`");
  // The demo product has one row for each of two languages, and the query sorts them by language
  // id.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "1");
  EXPECT_EQ(rows[1][0], "2");
  for (const auto& r : rows) {
    // Positions 1 to 3 are description, description_short and usage, the columns that hold markup.
    // value() throws on NULL, so a missing text fails the test as well.
    for (size_t i = 1; i <= 3; ++i) EXPECT_TRUE(xml::IsWellFormedFragment(r[i].value())) << *r[i];
  }
  EXPECT_EQ(rows[0][4], "Thermo kettle");
  EXPECT_EQ(rows[1][4], "Czajnik termiczny");
  EXPECT_NE(rows[1][1]->find("ściankach"), std::string::npos);  // loaded as UTF-8, not as Latin-1
}

}  // namespace
