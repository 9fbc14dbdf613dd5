#include "platform/xml/xml.hpp"

#include <expat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace xml {
namespace {

// The fragment is parsed as the content of this element, so that several top-level
// elements and text around them form one document. Its own start tag is not counted.
constexpr std::string_view kOpen = "<r>";
constexpr std::string_view kClose = "</r>";
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

struct ParserDeleter {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

struct State {
  XML_Parser parser = nullptr;
  size_t start_tags = 0;
  bool refused = false;
};

bool IEquals(const char* a, std::string_view b) {
  if (std::strlen(a) != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    char y = b[i];
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void Refuse(State& s) {
  s.refused = true;
  XML_StopParser(s.parser, XML_FALSE);
}

void OnXmlDecl(void* ud, const XML_Char* version, const XML_Char* encoding, int /*standalone*/) {
  auto& s = *static_cast<State*>(ud);
  // Expat accepts any "1.x"; only 1.0 is ours. The parser reads UTF-8 whatever the text
  // declares, so a declaration of another encoding would be a lie about the bytes.
  if (version == nullptr || std::strcmp(version, "1.0") != 0 ||
      (encoding != nullptr && !IEquals(encoding, "utf-8"))) {
    Refuse(s);
  }
}

void OnStart(void* ud, const XML_Char*, const XML_Char**) { ++static_cast<State*>(ud)->start_tags; }

bool Feed(XML_Parser p, std::string_view part, bool final) {
  do {
    const size_t n = part.size() < static_cast<size_t>(INT_MAX) ? part.size() : static_cast<size_t>(INT_MAX);
    const bool last = final && n == part.size();
    if (XML_Parse(p, part.data(), static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
      return false;
    part.remove_prefix(n);
  } while (!part.empty());
  return true;
}

// Length of a leading XML declaration ("<?xml" followed by white space or "?"), up to and
// including its "?>"; 0 when the text does not start with one. An unterminated
// declaration is taken whole, so the parser reports it.
size_t DeclLength(std::string_view text) {
  constexpr std::string_view kStart = "<?xml";
  if (!text.starts_with(kStart) || text.size() == kStart.size()) return 0;
  const char next = text[kStart.size()];
  if (next != ' ' && next != '\t' && next != '\r' && next != '\n' && next != '?') return 0;
  const size_t end = text.find("?>", kStart.size());
  return end == std::string_view::npos ? text.size() : end + 2;
}

}  // namespace

bool IsWellFormedFragment(std::string_view text) {
  // Forcing UTF-8 makes expat ignore a declared encoding; OnXmlDecl refuses other names.
  Parser parser(XML_ParserCreate("UTF-8"));
  if (!parser) throw std::bad_alloc();
  XML_Parser p = parser.get();
  State state{.parser = p};
  XML_SetUserData(p, &state);
  // Nothing but the declaration precedes the wrapper's start tag, so the text cannot bring a
  // DOCTYPE: no entity can be declared, none but the predefined ones resolve, and nothing
  // external is ever read.
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetXmlDeclHandler(p, OnXmlDecl);
  XML_SetStartElementHandler(p, OnStart);

  std::string_view bom;
  if (text.starts_with(kBOM)) {
    bom = text.substr(0, kBOM.size());
    text.remove_prefix(kBOM.size());
  }
  const std::string_view decl = text.substr(0, DeclLength(text));
  const std::string_view content = text.substr(decl.size());

  const bool parsed = Feed(p, bom, false) && Feed(p, decl, false) && Feed(p, kOpen, false) &&
                      Feed(p, content, false) && Feed(p, kClose, true);
  return parsed && !state.refused && state.start_tags > 1;
}

}  // namespace xml
