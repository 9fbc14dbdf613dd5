// Differential check of the fragment test against libxml2's xmllint over generated texts.
// xmllint reads each fragment wrapped as the check wraps it (a leading XML declaration,
// then <r>fragment</r>) and counts the elements inside the wrapper.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/xml/xml.hpp"

namespace {

// Builds random fragments from a fixed seed and checks that the server's own verdict on each
// equals the one derived from xmllint. Generator assembles a Sample from small tables of good and
// bad pieces and sometimes damages the result. XmllintAccepts writes the sample to a file and runs
// the tool on it, while the server's check gets the same text without the wrapper. The declaration
// is kept apart from the body because it has to stand before the wrapper's start tag.
struct Sample {
  std::string decl;  // leading XML declaration or ""
  std::string body;
  // The declaration names a version other than 1.0 or an encoding other than UTF-8.
  // xmllint accepts those (it warns about an unknown version and decodes a declared
  // Latin-1 as Latin-1); this server stores UTF-8 XML 1.0 only, so they are refused.
  bool foreign_decl = false;
};

// Every choice draws from the one engine, so adding, removing or reordering a draw changes all
// samples after it. The standard leaves the algorithm of uniform_int_distribution open, so the
// same seed may give other samples with another library.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  Sample Next() {
    Sample s;
    if (Chance(15)) {
      // The flag marks only declarations that xmllint would let through. The malformed ones stay
      // false so that xmllint's own verdict is used for them.
      static const std::array<std::pair<const char*, bool>, 10> decls{{
          {"<?xml version=\"1.0\"?>", false},
          {"<?xml version='1.0' encoding='UTF-8'?>", false},
          {"<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>", false},
          {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", true},
          {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?>", true},
          {"<?xml version=\"1.1\"?>", true},
          {"<?xml version=\"1.0\" standalone=\"maybe\"?>", false},  // malformed: both refuse
          {"<?xml version=1.0?>", false},                           // malformed: both refuse
          {"<?xml?>", false},                                       // malformed: both refuse
          {"<?xml version=\"1.0\"?>\n", false},
      }};
      const auto& [d, foreign] = decls[Pick(decls.size())];
      s.decl = d;
      s.foreign_decl = foreign;
    }
    Content(s.body, 0);
    // Only the body is damaged, so foreign_decl stays true to the declaration.
    if (Chance(25)) Mutate(s.body);
    return s;
  }

 private:
  // Draws 0 to 99, so Chance(15) holds for 15 of the 100 values.
  bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
  // Gives an index from 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  template <size_t N>
  const char* From(const std::array<const char*, N>& a) {
    return a[Pick(N)];
  }

  void Content(std::string& out, int depth) {
    // The top level gets 1 to 5 items, so a body starts out non-empty; deeper levels get 0 to 3
    // and may stay empty.
    const size_t items = Pick(depth == 0 ? 5 : 4) + (depth == 0 ? 1 : 0);
    for (size_t i = 0; i < items; ++i) {
      // Below depth 4, three of the eight values (5, 6 and 7) open an element. From depth 4 on
      // only 0 to 4 are drawn, which leaves out Element and ends the recursion.
      switch (Pick(depth < 4 ? 8 : 5)) {
        case 0:
          out += Text();
          break;
        case 1:
          out += Reference();
          break;
        case 2:
          out += Misc();
          break;
        case 3:
          out += Text();
          break;
        case 4:
          out += "<" + std::string(Name()) + Attributes() + "/>";
          break;
        default:
          Element(out, depth);
          break;
      }
    }
  }

  void Element(std::string& out, int depth) {
    // The name is drawn once and used for both tags; two draws would mostly give tags that don't
    // match.
    const std::string name = Name();
    out += "<" + name + Attributes() + ">";
    Content(out, depth + 1);
    out += "</" + name + ">";
  }

  const char* Name() {
    static const std::array<const char*, 12> good{"p", "div", "span", "ul", "li", "strong",
                                                  "a", "br",  "x:y",  "_u", "é",  "h1"};
    // U+00B7 in the last entry may stand inside a name but not begin one. The literal before it is
    // split because "\xA0b" would read the b as another hex digit.
    static const std::array<const char*, 4> bad{"1p", "-a",
                                                "a\xC2\xA0"
                                                "b",
                                                "\xC2\xB7x"};
    return Chance(5) ? From(bad) : From(good);
  }

  std::string Attributes() {
    std::string out;
    const size_t n = Pick(3);
    for (size_t i = 0; i < n; ++i) {
      // The order matters: the draw below takes the first eight entries as good and the last four
      // as refused, so a new entry also means changing those numbers.
      static const std::array<const char*, 12> attrs{
          " class=\"a b\"", " id='x'", " title=\"&amp; &#65;\"", " href=\"/p?a=1&amp;b=2\"", " data-x=\"\"",
          " style=\"color: red\"", " lang=\"pl\"", " alt='&quot;'",
          // refused ones
          " class=a", " disabled", " title=\"a<b\"", " title=\"a&b\""};
      out += Chance(92) ? attrs[Pick(8)] : attrs[8 + Pick(4)];
    }
    if (n == 2 && Chance(10)) out += " id='dup' id='dup'";
    return out;
  }

  std::string Text() {
    static const std::array<const char*, 10> good{
        "Hello",     " world ", "Zażółć gęślą jaźń",   "a > b", "\n\t",
        "1 + 1 = 2", "😀",       "\"quoted\" 'single'", "100%",  "x]]y"};
    // These are markup characters left bare, a control character, broken UTF-8 and U+FFFF. "x]]y"
    // is in the good list because only the full "]]>" is barred from text.
    static const std::array<const char*, 7> bad{"Tom & Jerry", "a < b", "]]>",         "\x01",
                                                "\xFF",        "\xC3",  "\xEF\xBF\xBF"};
    return Chance(4) ? From(bad) : From(good);
  }

  std::string Reference() {
    static const std::array<const char*, 9> good{"&amp;",  "&lt;",     "&gt;",      "&quot;", "&apos;",
                                                 "&#160;", "&#x20AC;", "&#x1F600;", "&#65;"};
    static const std::array<const char*, 7> bad{"&nbsp;",   "&copy;",     "&AMP;", "&#0;",
                                                "&#xD800;", "&#x110000;", "&amp"};
    return Chance(10) ? From(bad) : From(good);
  }

  std::string Misc() {
    static const std::array<const char*, 8> good{
        "<!-- note -->",         "<!---->",      "<?pi data?>",  "<?php echo 1; ?>",
        "<![CDATA[a < b & c]]>", "<![CDATA[]]>", "<!-- <p> -->", "<?xml-stylesheet x?>"};
    static const std::array<const char*, 6> bad{"<!-- a -- b -->",         "<!--->",
                                                "<?xml version=\"1.0\"?>", "<!DOCTYPE html>",
                                                "<![CDATA[ x ]>",          "<? x?>"};
    return Chance(8) ? From(bad) : From(good);
  }

  void Mutate(std::string& s) {
    if (s.empty()) return;
    // The position counts bytes, not characters, so an edit can split a multi-byte character and
    // yield invalid UTF-8.
    const size_t at = Pick(s.size());
    switch (Pick(5)) {
      case 0:
        s.erase(at, 1);
        break;
      case 1: {
        static const std::array<const char*, 9> ins{"<", "&", ">", "/", "\"", "'", "=", " ", "</p>"};
        s.insert(at, From(ins));
        break;
      }
      case 2:
        s.resize(at);
        break;
      case 3:
        // Upper-case an end tag's name: names compare case-sensitively.
        if (const size_t end = s.find("</", at);
            end != std::string::npos && end + 2 < s.size() && s[end + 2] >= 'a' && s[end + 2] <= 'z') {
          s[end + 2] = static_cast<char>(s[end + 2] - 'a' + 'A');
        }
        break;
      default:
        // Repeats up to eight bytes in place: with 10 bytes and at = 7, the last three are
        // doubled. The piece is copied into its own string before s changes.
        s.insert(at, std::string(s, at, std::min<size_t>(8, s.size() - at)));
        break;
    }
  }

  std::mt19937 rng_;
};

// xmllint's verdict: the wrapped text is well-formed and holds an element besides the wrapper.
bool XmllintAccepts(const std::string& path, const Sample& s) {
  {
    // The inner block closes the stream, so the file is fully written before xmllint opens it.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << s.decl << "<r>" << s.body << "</r>";
  }
  const std::string cmd = "xmllint --noout --nonet --xpath 'count(/r//*)' '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen failed");
  std::string out;
  std::array<char, 256> buf{};
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int status = pclose(p);
  // The shell returns 127 when it can't find the command. Throwing keeps a missing tool from
  // passing as a refusal of the sample.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) throw std::runtime_error("xmllint could not be run");
  return WEXITSTATUS(status) == 0 && std::atol(out.c_str()) > 0;
}

TEST(XhtmlDifferential, AgreesWithXmllint) {
  ASSERT_EQ(std::system("xmllint --version >/dev/null 2>&1"), 0) << "xmllint (libxml2-utils) is required";
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/kelvo-xhtml-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/fragment.xml";

  Generator gen(20261221);
  int valid = 0, refused = 0;
  const int kSamples = 600;
  for (int i = 0; i < kSamples; ++i) {
    const Sample s = gen.Next();
    const bool ours = xml::IsWellFormedFragment(s.decl + s.body);
    // A foreign declaration is expected to be refused whatever xmllint says, and the short circuit
    // saves starting the tool for it.
    const bool expected = !s.foreign_decl && XmllintAccepts(path, s);
    EXPECT_EQ(ours, expected) << "sample " << i << ": " << s.decl << s.body;
    (ours ? valid : refused)++;
  }
  // rmdir removes only an empty directory, so the file has to go first.
  std::remove(path.c_str());
  rmdir(dir);
  // The generator must exercise both verdicts, or the comparison proves little.
  EXPECT_GT(valid, kSamples / 5);
  // With 600 samples, each verdict must come up more than 120 times. Changing the odds in the
  // generator can break this even while both checkers agree.
  EXPECT_GT(refused, kSamples / 5);
}

}  // namespace
