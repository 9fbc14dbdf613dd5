/*
 * Encodes the text with libqrencode, then walks the module matrix row by row, appending one unit
 * square to the path for each dark module.
 */
#include "platform/qrcode/qrcode.hpp"

#include <qrencode.h>

#include <memory>

namespace qrcode {
namespace {
constexpr int kQuiet = 4;
}  // namespace

errors::Result<std::string> Svg(std::string_view text) {
  // The view may lack the terminating NUL that the C call reads up to, hence the copy.
  const std::string input(text);
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(input.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
  if (!code) return errors::Fail(errors::New("the text does not fit in a QR code"));
  // The quiet zone counts on both sides: a 21-module code gives 21 + 2 * 4 = 29.
  const int n = code->width, size = n + 2 * kQuiet;
  const std::string side = std::to_string(size);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
                    "\" shape-rendering=\"crispEdges\"><rect width=\"" + side + "\" height=\"" + side +
                    "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Bit 0 of each module is its colour (1: dark); the other bits tell what the module is for.
      if ((code->data[y * n + x] & 1) == 0) continue;
      svg += "M" + std::to_string(x + kQuiet) + "," + std::to_string(y + kQuiet) + "h1v1h-1z";
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace qrcode
