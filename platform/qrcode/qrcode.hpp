#pragma once
// A QR code as an SVG picture, made by libqrencode: error correction level M, dark modules as one
// path on a white square with the quiet zone of four modules, sized by its viewBox so that it
// scales to whatever box shows it.
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace qrcode {

// `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 33 33" ...><rect .../><path d="..."/></svg>`
errors::Result<std::string> Svg(std::string_view text);

}  // namespace qrcode
