#pragma once
// Reading .env files: one NAME=value assignment per line.
//
//   # a comment line; blank lines are skipped
//   export NAME=value        "export " in front is allowed and ignored
//   NAME = value             blanks around '=' and around an unquoted value are dropped
//   NAME=value # note        an unquoted value ends where a blank and '#' begin a comment
//   NAME='a # b \n'          single quotes: the text as written, no escapes
//   NAME="a\n\"b\""          double quotes: \n \r \t \" \\ are escapes (others stay as written)
//   NAME="line 1
//   line 2"                  quoted values may span lines
//   NAME=                    an empty value
//
// Names are letters, digits, '_' and '.', not starting with a digit. No ${VAR} expansion:
// values are taken literally. A later line for the same name wins. A line that fits none
// of these forms fails the whole file, naming its line number (never its text, which may
// hold a secret).
#include <map>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace dotenv {

using Vars = std::map<std::string, std::string>;

errors::Result<Vars> Parse(std::string_view content);

// Reads and parses the file; a missing file fails with "open <path>: no such file or directory".
errors::Result<Vars> Read(const std::string& path);

// Sets every variable of the file that the process environment does not have yet.
errors::Result<> Load(const std::string& path = ".env");

}  // namespace dotenv
