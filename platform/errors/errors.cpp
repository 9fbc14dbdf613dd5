/*
 * Builds errors as immutable shared nodes and searches their cause chains. Each constructing
 * function allocates a new node and copies of an Error share it, so the node's address serves as
 * the identity.
 */
#include "platform/errors/errors.hpp"

#include <exception>

namespace errors {

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    // Compares addresses, so two New calls with equal text do not match.
    if (e->node_ == target.node_) return true;
  }
  return false;
}

Error New(std::string text) {
  return Error(std::make_shared<const Error::Node>(Error::Node{std::move(text), nullptr, 0}));
}

Error Wrap(std::string_view context, const Error& cause) {
  std::string text;
  text.reserve(context.size() + 2 + cause.Text().size());
  text.append(context).append(": ").append(cause.Text());
  return WithCause(std::move(text), cause);
}

Error WithCause(std::string text, const Error& cause) {
  return Error(std::make_shared<const Error::Node>(
      Error::Node{std::move(text), std::make_shared<const Error>(cause), 0}));
}

Error WithStatus(int status, std::string text) {
  return Error(std::make_shared<const Error::Node>(Error::Node{std::move(text), nullptr, status}));
}

Error FromCurrentException() {
  try {
    // Rethrows the current exception so the handlers below can sort it by type; with none being
    // handled this ends in std::terminate.
    throw;
  } catch (const Error& e) {
    return e;
  } catch (const std::exception& e) {
    return New(e.what());
  } catch (const std::string& s) {
    return New(s);
  } catch (const char* s) {
    // A null pointer falls through to the final return.
    if (s != nullptr) return New(s);
  } catch (...) {
  }
  return New("exception of unknown type");
}

}  // namespace errors
