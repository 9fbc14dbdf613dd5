#pragma once
// The shared answer shapes: the Response envelope, the error body and the message body; and
// how a handler answers a failure of the error catalogue.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"
#include "platform/http/http.hpp"
#include "platform/json/writer.hpp"

namespace response {

// Message keys of the response layer (looked up in component "be").
struct ResponseMessage {
  static constexpr std::string_view MessageOK = "message_ok";
  static constexpr std::string_view MessageNOK = "message_nok";
};

// {"message"?, "items"?, "count"?}: each member omitted when empty or absent.
template <class T>
struct Response {
  std::string Message;
  std::optional<T> Items;
  std::optional<int64_t> Count;
};

template <class T>
void to_json(json::Writer& w, const Response<T>& r) {
  w.BeginObject();
  if (!r.Message.empty()) w.Member("message", r.Message);
  if (r.Items) w.Member("items", *r.Items);
  if (r.Count) w.Member("count", *r.Count);
  w.EndObject();
}

// Sets the response status and returns the envelope (the caller sends it).
template <class T>
Response<T> Make(http::Ctx& c, int status, std::optional<T> items, std::optional<int64_t> count,
                 std::string message) {
  c.Status(status);
  return Response<T>{std::move(message), std::move(items), std::move(count)};
}

// {"error": text}
struct ErrorBody {
  std::string error;
};
inline void to_json(json::Writer& w, const ErrorBody& b) {
  w.BeginObject().Member("error", b.error).EndObject();
}

// Answers `status` with the error body and ends the handler: the one writer of every refusal
// (return response::SendError(c, 401, "authorization token required");).
inline http::Result SendError(http::Ctx& c, int status, std::string text) {
  c.Status(status).JSON(ErrorBody{std::move(text)});
  return {};
}

// T_ of the catalogue key of `err` (responseErrors::GetErrorKey) in the request's language.
std::string GetErrorCode(const http::Ctx& c, const errors::Error& err);

// How a handler answers a failure, and ends: status responseErrors::GetErrorStatus(err) (or
// `status`) and {"error": GetErrorCode(c, err)}, e.g. `if (!r) return response::Answer(c, r.error());`.
http::Result Answer(http::Ctx& c, const errors::Error& err);
http::Result Answer(http::Ctx& c, int status, const errors::Error& err);

// {"error": text, "field": name}: a refusal about one field of the body.
struct FieldErrorBody {
  std::string error;
  std::string field;
};
inline void to_json(json::Writer& w, const FieldErrorBody& b) {
  w.BeginObject().Member("error", b.error).Member("field", b.field).EndObject();
}
inline http::Result SendFieldError(http::Ctx& c, int status, std::string text, std::string field) {
  c.Status(status).JSON(FieldErrorBody{std::move(text), std::move(field)});
  return {};
}

// {"message": text}
struct MessageBody {
  std::string message;
};
inline void to_json(json::Writer& w, const MessageBody& b) {
  w.BeginObject().Member("message", b.message).EndObject();
}

}  // namespace response
