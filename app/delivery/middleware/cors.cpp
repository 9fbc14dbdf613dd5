/*
 * Sets the three CORS headers before it looks at the method, so that the OPTIONS answers, which
 * end here, carry them as well.
 */
#include "app/delivery/middleware/cors.hpp"

namespace middleware {

http::Handler CORSMiddleware() {
  return [](http::Ctx& c) -> http::Result {
    c.Set("Access-Control-Allow-Origin", "*");
    c.Set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    c.Set("Access-Control-Allow-Headers", "Content-Type, Authorization");
    if (c.Method() == "OPTIONS") {
      c.Status(200).SendString("OK");
      return {};
    }
    return c.Next();
  };
}

}  // namespace middleware
