// The well-formedness check of rich texts (description, description_short, usage).
#include <gtest/gtest.h>

#include <string>

#include "platform/xml/xml.hpp"

namespace {

// Tables of named texts, one of accepted and one of refused fragments, feed a single parameterised
// test that compares the checker's verdict with the expected one. Each row becomes a test of its
// own, named after the row. A separate test at the end covers nesting too deep to write out as a
// row. To pin down a new rule, add a row to the matching table, ideally beside a near twin in the
// other one.
struct Case {
  const char* name;
  // A std::string and not a C string, so that a text can contain a NUL byte.
  std::string text;
  bool valid;
};

// GoogleTest finds this function by argument-dependent lookup and prints the row's name as the
// parameter, instead of the raw bytes of the object.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class XhtmlCase : public testing::TestWithParam<Case> {};

TEST_P(XhtmlCase, Decides) {
  const Case& c = GetParam();
  EXPECT_EQ(xml::IsWellFormedFragment(c.text), c.valid) << c.text;
}

using namespace std::string_literals;

// A fragment needs no single root: siblings with loose text around them pass. An XML declaration
// is taken only at the very start, where a byte order mark may come before it. Row names become
// part of the test names, so they must be unique within a suite and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Accepted, XhtmlCase,
    testing::Values(
        Case{"one_paragraph", "<p>Hello</p>", true},
        Case{"siblings_with_text_around", "before<p>one</p> between <p>two</p>after", true},
        Case{"self_closing_break", "line<br/>next", true},
        Case{"nested_with_attributes", "<ul class=\"a\" id='b'><li><strong>x</strong></li></ul>", true},
        Case{"comment_pi_cdata", "<!-- note --><?php echo 1; ?><p><![CDATA[a < b & c]]></p>", true},
        Case{"predefined_entities", "<p>&amp;&lt;&gt;&quot;&apos;</p>", true},
        Case{"numeric_references", "<p>&#160;&#xA0;&#x1F600;</p>", true},
        Case{"entities_in_attribute", "<a title=\"&quot;x&quot; &#38;\">t</a>", true},
        Case{"colons_in_names", "<a:b c:d=\"1\">x</a:b>", true},
        Case{"non_ascii_text_and_names", "<p>Zażółć gęślą jaźń</p><żółw/>", true},
        Case{"greater_than_in_text", "<p>a > b</p>", true},
        Case{"xml_decl", "<?xml version=\"1.0\"?><p/>", true},
        Case{"xml_decl_utf8_any_case", "<?xml version='1.0' encoding='uTf-8' standalone='yes'?><p/>", true},
        Case{"bom_then_xml_decl", "\xEF\xBB\xBF<?xml version=\"1.0\"?><p/>", true},
        Case{"pi_named_like_xml", "<?xml-stylesheet href=\"a.css\"?><p/>", true},
        Case{"fake_wrapper_name_inside", "<r><r/></r>", true},
        Case{"closing_tag_in_comment", "<p/><!-- </r> -->", true},
        Case{"all_whitespace_kinds", "\t\r\n <p\t\r\na=\"1\"\n/>\r\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Besides being well-formed, a fragment must hold a real element, so plain text, or a tag that
// appears only inside a comment or CDATA, is refused. Only the five predefined entities are known,
// hence no &nbsp;. The byte rows sit on the edges of UTF-8: C0 AF is an overlong slash, ED A0 80 a
// surrogate, and F4 90 80 80 is U+110000, one past the last code point. The NUL row needs its s
// suffix: without it the text would end at "<p>" and be refused merely as unclosed.
INSTANTIATE_TEST_SUITE_P(
    Refused, XhtmlCase,
    testing::Values(
        Case{"empty", "", false}, Case{"plain_text", "just some text", false},
        Case{"only_comment_and_cdata", "<!-- <p/> --><![CDATA[<p/>]]>", false},
        Case{"unclosed", "<p>text", false}, Case{"end_tag_case_differs", "<p>text</P>", false},
        Case{"crossed", "<b><i>x</b></i>", false}, Case{"end_tag_without_start", "text</p>", false},
        Case{"extra_end_tag", "<p>x</p></p>", false}, Case{"html_entity", "<p>a&nbsp;b</p>", false},
        Case{"entity_case_differs", "<p>&AMP;</p>", false},
        Case{"bare_ampersand", "<p>Tom & Jerry</p>", false}, Case{"bare_less_than", "<p>a < b</p>", false},
        Case{"less_than_in_attribute", "<p a=\"<\"/>", false},
        Case{"unquoted_attribute", "<p class=x>t</p>", false},
        Case{"attribute_without_value", "<input disabled/>", false},
        Case{"duplicate_attribute", "<p a=\"1\" a=\"2\"/>", false},
        Case{"name_starting_with_digit", "<1p/>", false}, Case{"void_html_element", "<p>a<br>b</p>", false},
        Case{"cdata_end_in_text", "<p>]]></p>", false},
        Case{"double_dash_in_comment", "<!-- a -- b --><p/>", false},
        Case{"unterminated_comment", "<p/><!--", false}, Case{"char_ref_nul", "<p>&#0;</p>", false},
        Case{"char_ref_surrogate", "<p>&#xD800;</p>", false}, Case{"control_character", "<p>\x01</p>", false},
        Case{"nul_byte", "<p>\0</p>"s, false}, Case{"noncharacter_fffe", "<p>\xEF\xBF\xBE</p>", false},
        Case{"invalid_utf8_byte", "<p>\xFF</p>", false}, Case{"truncated_utf8", "<p>\xC5</p>", false},
        Case{"overlong_utf8", "<p>\xC0\xAF</p>", false}, Case{"utf8_surrogate", "<p>\xED\xA0\x80</p>", false},
        Case{"beyond_unicode", "<p>\xF4\x90\x80\x80</p>", false},
        Case{"xml_decl_only", "<?xml version=\"1.0\"?>", false},
        Case{"xml_decl_version_1_1", "<?xml version=\"1.1\"?><p/>", false},
        Case{"xml_decl_without_version", "<?xml encoding=\"UTF-8\"?><p/>", false},
        Case{"xml_decl_latin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><p/>", false},
        Case{"xml_decl_after_space", " <?xml version=\"1.0\"?><p/>", false},
        Case{"xml_decl_after_element", "<p/><?xml version=\"1.0\"?>", false},
        Case{"xml_decl_unterminated", "<?xml version=\"1.0\" <p/>", false},
        Case{"pi_target_xml_upper", "<?XML version=\"1.0\"?><p/>", false},
        Case{"doctype", "<!DOCTYPE html><p/>", false},
        Case{"doctype_defining_entity", "<!DOCTYPE r [<!ENTITY e \"x\">]><p>&e;</p>", false},
        Case{"entity_declaration", "<!ENTITY e \"x\"><p/>", false},
        Case{"external_entity", "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><p/>", false},
        // The fragment must not be able to close the element it is checked inside.
        Case{"closes_wrapper", "<p/></r><r>", false},
        Case{"closes_wrapper_then_comment", "<p/></r><!--", false},
        Case{"closes_wrapper_in_cdata", "<p/><![CDATA[", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Xhtml, DeepNestingIsDecided) {
  // Far deeper than any real text; must neither crash nor recurse.
  const size_t depth = 200000;
  // At three bytes per start tag and four per end tag, the full text comes to 1,400,000 bytes.
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    open += "<d>";
    close += "</d>";
  }
  EXPECT_TRUE(xml::IsWellFormedFragment(open + close));
  // Dropping the first four characters removes one "</d>", leaving 199,999 end tags for 200,000
  // start tags. The outermost element stays open, so the error only shows at the very end of the
  // text.
  EXPECT_FALSE(xml::IsWellFormedFragment(open + close.substr(4)));
}

}  // namespace
