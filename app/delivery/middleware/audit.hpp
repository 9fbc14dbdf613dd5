#pragma once
// Recording a request's security event in the audit trail (AUDIT_LOG): the client's address
// and user agent come from the request, the account from the request's UserID unless the event
// names one.
//
//   middleware::Audit(c, auditService::kProductTextSaved, "product:1/1/2", R"({"fields":["name"]})");
#include <cstdint>
#include <string>
#include <string_view>

#include "app/service/auditService/audit.hpp"
#include "app/service/authService/auth.hpp"
#include "platform/http/http.hpp"

namespace middleware {

// Records the event in the process-wide trail when it is on; never fails. `userID` 0: the
// signed-in account of the request, if any.
void Audit(const http::Ctx& c, std::string_view event, std::string target = {}, std::string detail = {},
           uint64_t userID = 0);

// The client of the request: its address as the access log has it and its user agent.
authService::Client ClientOf(const http::Ctx& c);

}  // namespace middleware
