#pragma once
// Google sign-in helpers of the authentication service: the OAuth client configuration and
// the profile call. The sign-in operations themselves are members of AuthService.
#include <string>
#include <string_view>
#include <vector>

#include "app/config/config.hpp"
#include "app/view/google_user_info.hpp"
#include "platform/errors/errors.hpp"
#include "platform/oauth/oauth2.hpp"

namespace authService {

// Requested when OAuth.Google.Scopes is empty: the address and the basic profile.
inline const std::vector<std::string> kGoogleUserInfoScopes = {
    "https://www.googleapis.com/auth/userinfo.email",
    "https://www.googleapis.com/auth/userinfo.profile",
};

// Built afresh for every authorization address and every code exchange.
oauth::Config googleOAuthConfig(const config::GoogleOAuthConfig& google);

// GET the user-info address with the authorised client and decode the answer, whatever its
// HTTP status (Google's error object decodes as an unverified profile).
errors::Result<view::GoogleUserInfo> fetchGoogleUserInfo(const oauth::Client& client,
                                                         std::string_view userInfoURL);

}  // namespace authService
