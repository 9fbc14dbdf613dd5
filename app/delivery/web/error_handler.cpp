#include "app/delivery/web/error_handler.hpp"

#include "app/utils/response/response.hpp"

namespace web {

http::Result customErrorHandler(http::Ctx& c, const errors::Error& err) {
  // Only the error itself counts: a status inside a wrapped cause does not.
  return response::SendError(c, err.Status() != 0 ? err.Status() : 500, err.Text());
}

}  // namespace web
