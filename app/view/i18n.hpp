/*
 * Holds one language record and writes it as a JSON object whose member names are spelled out in
 * to_json, independent of the field names. Renaming a field leaves the output as it is; changing a
 * quoted name changes what clients receive.
 */
#pragma once
// A language as it leaves the repository and reaches clients (table qel_language).
#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/writer.hpp"

namespace view {

struct Language {
  uint64_t ID = 0;
  json::Time CreatedAt{};
  std::optional<json::Time> UpdatedAt;
  std::optional<json::Time> DeletedAt;
  std::string Name;
  std::string ISOCode;
  std::string LangCode;
  std::string DateFormat;
  std::string DateFormatShort;
  bool RTL = false;
  bool IsDefault = false;
  bool Active = false;
  std::string Flag;
};

inline void to_json(json::Writer& w, const Language& l) {
  w.BeginObject();
  w.Member("id", l.ID);
  w.Member("created_at", l.CreatedAt);
  // An unset time leaves its member out altogether instead of writing null; every other member is
  // written even when empty, zero or false.
  if (l.UpdatedAt) w.Member("updated_at", *l.UpdatedAt);
  if (l.DeletedAt) w.Member("deleted_at", *l.DeletedAt);
  w.Member("name", l.Name);
  w.Member("iso_code", l.ISOCode);
  w.Member("lang_code", l.LangCode);
  w.Member("date_format", l.DateFormat);
  w.Member("date_format_short", l.DateFormatShort);
  w.Member("rtl", l.RTL);
  w.Member("is_default", l.IsDefault);
  w.Member("active", l.Active);
  w.Member("flag", l.Flag);
  w.EndObject();
}

}  // namespace view
