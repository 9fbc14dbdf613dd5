/*
 * Reads languages and translations from the database on every call and keeps no rows in between.
 * The language methods pick one of the prepared SQL texts and hand it to a helper, which takes the
 * database handle, runs the query and fills the views through the same column table that built the
 * SELECT, so the two stay in step. A missing handle or a failed query is returned as the error
 * before any row is read.
 */
#include "app/langs/langs.hpp"

#include <string>

#include "app/db/db.hpp"
#include "platform/columns/columns.hpp"

namespace langs {

namespace {

using view::Language;

// The row of qel_language as the view carries it. Column names are quoted throughout:
// `key` is a reserved word.
const columns::Column<Language> kLanguageColumns[] = {
    {"id", &Language::ID},
    {"created_at", &Language::CreatedAt},
    {"updated_at", &Language::UpdatedAt},
    {"deleted_at", &Language::DeletedAt},
    {"name", &Language::Name},
    {"iso_code", &Language::ISOCode},
    {"lang_code", &Language::LangCode},
    {"date_format", &Language::DateFormat},
    {"date_format_short", &Language::DateFormatShort},
    {"rtl", &Language::RTL},
    {"is_default", &Language::IsDefault},
    {"active", &Language::Active},
    {"flag", &Language::Flag},
};

// Every language read: the columns of the view, from rows that are not deleted.
std::string SelectLanguage(std::string_view rest) {
  // The text in rest continues the WHERE clause, so it must open with a space: " AND `active` =
  // TRUE" ends up as "WHERE `deleted_at` IS NULL AND `active` = TRUE".
  return columns::Select("qel_language", kLanguageColumns) + " WHERE `deleted_at` IS NULL" +
         std::string(rest);
}
// These strings are filled during static initialisation; a static object in another source file
// must not query from its constructor, since they may still be empty then.
const std::string kSelectActive = SelectLanguage(" AND `active` = TRUE");
const std::string kSelectAll = SelectLanguage(" ORDER BY `id`");
// If several rows carry the flag, the order makes the pick stable: ids 5 and 2 give 2.
const std::string kSelectDefault = SelectLanguage(" AND `is_default` = TRUE ORDER BY `id` LIMIT 1");
const std::string kSelectByISOCode = SelectLanguage(" AND `iso_code` = ? ORDER BY `id` LIMIT 1");
const std::string kSelectById = SelectLanguage(" AND `id` = ? ORDER BY `id` LIMIT 1");
const std::string kSelectFirst = SelectLanguage(" ORDER BY `id` LIMIT 1");

// Shared by both translation queries so that the fingerprint covers the same rows that are loaded.
// The inner joins drop a translation whose scope or component row is missing.
#define FROM_TRANSLATIONS                         \
  "FROM `qel_translations` t "                    \
  "JOIN `qel_scopes` s ON s.`id` = t.`scope_id` " \
  "JOIN `qel_components` c ON c.`id` = t.`component_id`"
constexpr std::string_view kSelectAllTranslations =
    "SELECT t.`lang_id`, t.`scope_id`, t.`component_id`, t.`key`, t.`data`, s.`name`, "
    "c.`name` " FROM_TRANSLATIONS;
// One row back whatever the catalogue's size; the server reads each row, the client none.
// The fields are joined with the unit separator (0x1F), so "ab" + "c" and "a" + "bc" differ.
constexpr std::string_view kTranslationsFingerprint =
    "SELECT CONCAT(COUNT(*), ':', IFNULL(BIT_XOR(CAST(CONV(LEFT(MD5(CONCAT_WS(0x1F, t.`lang_id`, s.`name`, "
    "c.`name`, t.`key`, IFNULL(t.`data`, ''))), 16), 16, 10) AS UNSIGNED)), 0)) " FROM_TRANSLATIONS;
#undef FROM_TRANSLATIONS

// The default loc is evaluated where the helper is called, so the pool receives the calling
// method's position.
errors::Result<view::Language> QueryLanguage(std::string_view query, const std::vector<sql::Value>& params,
                                             sql::Pool::Loc loc = sql::Pool::Loc::current()) {
  auto pool = db::Handle();
  if (!pool) return errors::Fail(pool.error());
  auto row = (*pool)->QueryRow(query, params, loc);
  if (!row) return errors::Fail(row.error());
  return columns::Read(*row, kLanguageColumns);
}

errors::Result<std::vector<view::Language>> QueryLanguages(std::string_view query,
                                                           sql::Pool::Loc loc = sql::Pool::Loc::current()) {
  auto pool = db::Handle();
  if (!pool) return errors::Fail(pool.error());
  auto rows = (*pool)->Query(query, {}, loc);
  if (!rows) return errors::Fail(rows.error());
  std::vector<view::Language> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(columns::Read(r, kLanguageColumns));
  return out;
}

}  // namespace

errors::Result<std::vector<view::Language>> LangsRepo::GetActive() const {
  return QueryLanguages(kSelectActive);
}

errors::Result<std::vector<view::Language>> LangsRepo::GetAll() const { return QueryLanguages(kSelectAll); }

// An aggregate without grouping gives one row even for an empty catalogue, here "0:0", and XOR
// makes the result independent of row order.
errors::Result<std::string> LangsRepo::GetTranslationsFingerprint() const {
  auto pool = db::Handle();
  if (!pool) return errors::Fail(pool.error());
  auto row = (*pool)->QueryRow(kTranslationsFingerprint);
  if (!row) return errors::Fail(row.error());
  return row->Text(0);
}

errors::Result<std::vector<model::Translation>> LangsRepo::GetAllTranslations() const {
  auto pool = db::Handle();
  if (!pool) return errors::Fail(pool.error());
  auto rows = (*pool)->Query(kSelectAllTranslations);
  if (!rows) return errors::Fail(rows.error());
  std::vector<model::Translation> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) {
    model::Translation t;
    // Positions follow the SELECT list of kSelectAllTranslations, 0 to 6; a column inserted there
    // shifts these indexes.
    t.LangID = r.Uint(0);
    t.ScopeID = r.Uint(1);
    t.ComponentID = r.Uint(2);
    t.Key = r.Text(3);
    // SQL NULL leaves Data unset, which keeps it distinct from an empty text.
    if (!r.IsNull(4)) t.Data = r.Text(4);
    t.Scope = model::Scope{t.ScopeID, r.Text(5)};
    t.Component = model::Component{t.ComponentID, r.Text(6)};
    out.push_back(std::move(t));
  }
  return out;
}

errors::Result<view::Language> LangsRepo::GetDefault() const { return QueryLanguage(kSelectDefault, {}); }

errors::Result<view::Language> LangsRepo::GetByISOCode(std::string_view isoCode) const {
  // Neither this fallback nor the lookup by code filters on active, so an inactive language can
  // come back.
  if (isoCode.empty()) return QueryLanguage(kSelectFirst, {});
  return QueryLanguage(kSelectByISOCode, {std::string(isoCode)});
}

errors::Result<view::Language> LangsRepo::GetById(uint64_t id) const {
  if (id == 0) return QueryLanguage(kSelectFirst, {});
  return QueryLanguage(kSelectById, {id});
}

}  // namespace langs
