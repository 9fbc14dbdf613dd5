#include "app/model/session.hpp"

namespace model {

void to_json(json::Writer& w, const SessionView& v) {
  // The record's members, then "current" before the closing brace.
  json::Writer record;
  columns::WriteJSON(record, *v.session, kSessionColumns);
  std::string text = record.Take();
  text.pop_back();
  text += v.current ? ",\"current\":true}" : ",\"current\":false}";
  w.Raw(text);
}

}  // namespace model
