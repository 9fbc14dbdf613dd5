#pragma once
// Reads of the language and translation tables. Deleted languages (deleted_at set) are
// never returned; while the process has no database handle every read fails at once.
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/model/i18n.hpp"
#include "app/view/i18n.hpp"
#include "platform/errors/errors.hpp"

namespace langs {

class LangsRepo {
 public:
  // Active languages in the database's order; an empty list when there are none.
  errors::Result<std::vector<view::Language>> GetActive() const;
  // Every language by id (the copy the language cache keeps).
  errors::Result<std::vector<view::Language>> GetAll() const;
  // Every translation row with its scope and component names.
  errors::Result<std::vector<model::Translation>> GetAllTranslations() const;
  // A short text that changes whenever what GetAllTranslations returns changes: the row
  // count and the XOR of a 64-bit digest of each row (language id, scope and component
  // names, key, text), e.g. "412:1234567890123". An edited text, a renamed scope or two
  // texts swapped change the digest of their rows, so the count alone need not change.
  errors::Result<std::string> GetTranslationsFingerprint() const;
  // The single-language reads fail with sql::ErrNoRows when nothing matches.
  // The default language with the smallest id.
  errors::Result<view::Language> GetDefault() const;
  // The first language by id with that code; an empty code means the first language of all.
  errors::Result<view::Language> GetByISOCode(std::string_view isoCode) const;
  // The language with that id; 0 means the first language of all.
  errors::Result<view::Language> GetById(uint64_t id) const;
};

}  // namespace langs
