#pragma once
// Records of the translation catalogue (tables qel_scopes, qel_components, qel_translations).
// The program only reads these tables; their layout is given by deploy/schema.sql.
#include <cstdint>
#include <optional>
#include <string>

namespace model {

// qel_scopes: "Backend" for the server's own texts, others for the front end.
struct Scope {
  uint64_t ID = 0;
  std::string Name;
};

// qel_components
struct Component {
  uint64_t ID = 0;
  std::string Name;
};

// qel_translations: primary key (lang_id, scope_id, component_id, key), with the scope
// and component rows it refers to.
struct Translation {
  uint64_t LangID = 0;
  uint64_t ScopeID = 0;
  uint64_t ComponentID = 0;
  std::string Key;
  std::optional<std::string> Data;
  model::Scope Scope;
  model::Component Component;
};

}  // namespace model
