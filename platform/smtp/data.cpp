/*
 * Copies the message in one pass, tracking just the previous byte and whether a line begins.
 */
#include "platform/smtp/data.hpp"

namespace smtp {

std::string DataBlock(std::string_view msg) {
  std::string out;
  out.reserve(msg.size() + msg.size() / 64 + 5);
  bool lineStart = true;
  char prev = '\0';
  for (char ch : msg) {
    // Undoubled, a line holding just a dot would end the message early.
    if (lineStart && ch == '.') out += '.';
    if (ch == '\n' && prev != '\r') out += '\r';
    out += ch;
    lineStart = ch == '\n';
    prev = ch;
  }
  if (!lineStart) out += "\r\n";
  out += ".\r\n";
  return out;
}

}  // namespace smtp
