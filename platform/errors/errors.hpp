#pragma once
// Error values: a message, an optional wrapped cause and an identity.
// Two errors are "the same" only when one is (or wraps) the very value created by New;
// messages are for people and logs, never for matching.
#include <memory>
#include <string>
#include <string_view>

namespace errors {

class Error {
 public:
  // The text of the error, causes included ("database error: connection refused").
  const std::string& Text() const { return node_->text; }
  // The wrapped cause, or nullptr.
  const Error* Cause() const { return node_->cause ? &*node_->cause : nullptr; }
  // An HTTP status carried by the error itself (0 when none); set by WithStatus.
  int Status() const { return node_->status; }
  // True when this error or any cause in its chain is `target` (by identity).
  bool Is(const Error& target) const;

  friend Error New(std::string text);
  friend Error Wrap(std::string_view context, const Error& cause);
  friend Error WithCause(std::string text, const Error& cause);
  friend Error WithStatus(int status, std::string text);

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Error> cause;
    int status = 0;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// A new, distinct error value.
Error New(std::string text);
// `context + ": " + cause.Text()`, keeping `cause` attached for Is:
// Wrap("database error", ErrNoRows) reads "database error: record not found", Is(ErrNoRows).
Error Wrap(std::string_view context, const Error& cause);
// An error with a text of its own that keeps `cause` attached for Is
// (WithCause("\"yes\" is not a boolean", ErrSyntax) reads just that, and Is(ErrSyntax)).
Error WithCause(std::string text, const Error& cause);
// An error that carries an HTTP status (the HTTP layer's status errors).
Error WithStatus(int status, std::string text);

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }

// The exception being handled, as an error; call it only inside a catch block. A thrown
// Error is itself; a std::exception gives its what(), a thrown std::string or const char*
// its text; anything else "exception of unknown type".
Error FromCurrentException();

// The failure side of a Result, as std::unexpected is for std::expected.
struct Failure {
  Error error;
};
inline Failure Fail(Error e) { return Failure{std::move(e)}; }

}  // namespace errors

#include "platform/errors/result.hpp"
