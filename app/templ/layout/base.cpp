/*
 * Wraps the content of a mail in a complete HTML document. Base opens the document, lets head add
 * the metadata, title and style sheet, and then calls `content` on the same string, so the order
 * of the calls is the order of the output.
 */
#include "app/templ/layout/base.hpp"

#include "platform/html/html.hpp"

namespace layout {
namespace {

// The only multi-line part of a mail; mail clients keep <style> in the head.
constexpr std::string_view kStyle = R"(<style>
  body {
    font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, Oxygen, Ubuntu, sans-serif;
    line-height: 1.6;
    color: #333333;
    margin: 0;
    padding: 0;
    background: #f4f4f4;
  }
  .container {
    max-width: 600px;
    margin: 0 auto;
    padding: 20px;
  }
  .email-wrapper {
    background: #ffffff;
    border-radius: 8px;
    border: 2px solid #dddddd;
    overflow: hidden;
  }
  .email-header {
    background: #4A90E2;
    color: #ffffff;
    padding: 30px;
    text-align: center;
  }
  .email-header h1 {
    margin: 0;
    font-size: 24px;
    font-weight: 600;
  }
  .email-body {
    padding: 30px;
  }
  .email-body p {
    margin: 0 0 16px 0;
  }
  .button {
    display: inline-block;
    background: #4A90E2;
    color: #ffffff;
    padding: 14px 28px;
    text-decoration: none;
    border-radius: 6px;
    font-weight: 500;
    margin: 20px 0;
  }
  .email-footer {
    background: #f8f8f8;
    padding: 20px 30px;
    text-align: center;
    font-size: 12px;
    color: #666666;
  }
  .link-container {
    word-break: break-all;
    font-size: 12px;
    color: #666666;
    background: #f8f8f8;
    padding: 10px;
    border-radius: 4px;
    margin: 10px 0;
  }
</style>)";

void head(std::string& out, std::string_view title) {
  out +=
      "<head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1.0\">";
  out += "<title>";
  html::Escape(out, title);
  out += "</title>";
  // Appended raw, since the constant carries its own style tags and escaping would break them and
  // the quoted font name.
  out += kStyle;
  out += "</head>";
}

}  // namespace

void Base(std::string& out, std::string_view title, const std::function<void(std::string&)>& content) {
  out += "<!doctype html><html>";
  head(out, title);
  // Repeats the margin, padding and background of the body rule in kStyle, so they also hold where
  // a client drops the style sheet. A new background colour has to be set in both places.
  out += "<body style=\"margin:0;padding:0;background:#f4f4f4;\">";
  // Called before Base returns, so the callback may capture the caller's locals by reference.
  content(out);
  out += "</body></html>";
}

}  // namespace layout
