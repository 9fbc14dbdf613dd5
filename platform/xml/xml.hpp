#pragma once
// Strict XML 1.0 well-formedness of markup fragments (rich texts stored by the back office).
#include <string_view>

namespace xml {

// True when `text` is a well-formed XML 1.0 fragment holding at least one element.
//
// A fragment is element content: any number of top-level elements with character data,
// comments, processing instructions and CDATA sections around them. Character references
// and the five predefined entities are accepted; every other named entity is refused, as
// nothing can declare one. The text must be valid UTF-8 made of XML characters.
//
// A leading XML declaration (after an optional byte order mark) is accepted only when it
// names version 1.0 and, if it names an encoding, UTF-8 (any letter case). A declaration
// anywhere else is refused, as it is in a document.
//
// Markup declarations (<!DOCTYPE ...>, <!ENTITY ...>) are refused wherever they occur:
// a fragment has no prolog that could hold one, and accepting an internal subset would
// let a text declare the entities it then uses.
//
// Nothing external is ever read and no entity is expanded; the check runs in time linear
// in the length of the text.
bool IsWellFormedFragment(std::string_view text);

}  // namespace xml
