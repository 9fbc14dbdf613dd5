#pragma once
// Pieces the three mails share.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace emails {

// The escaped translation of `key` in language `langID`.
void t(std::string& out, uint64_t langID, std::string_view key);

// Paragraph with the escaped translation of `key`.
void paragraph(std::string& out, uint64_t langID, std::string_view key);

// The centred call-to-action link; `url` is checked and escaped, `label` is escaped.
void button(std::string& out, std::string_view url, std::string_view label);

// The button to `url` labelled with the translation of `buttonKey`, then the "or copy"
// paragraph and the link as escaped text, for mail clients that block buttons.
void linkBlock(std::string& out, uint64_t langID, std::string_view url, std::string_view buttonKey);

// The card every mail is laid out in: a heading band with `heading` (escaped), the body that
// `body` writes, and a footer paragraph of the product's name followed by `footer` (escaped).
void frame(std::string& out, std::string_view heading, const std::function<void(std::string&)>& body,
           std::string_view footer);

}  // namespace emails
