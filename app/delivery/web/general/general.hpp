#pragma once
// The routes outside the API: health report, site icon, API documentation and the
// back-office application's files. Paths on disk are relative to the working directory.
#include "app/config/config.hpp"
#include "platform/http/http.hpp"

namespace general {

// GET /health: {"app": App.Name, "status": "ok", "version": App.Version}.
void InitHealth(http::App& app, const config::Config& cfg);
// GET /favicon.ico: assets/public/img/favicon.ico.
void Favicon(http::App& app, const config::Config& cfg);
// GET /openapi.json, /swagger (302), /swagger/index.html, /swagger/assets.
void InitSwagger(http::App& app);
// GET /*: files of assets/public, then of assets/public/dist, then the back-office page.
void InitBo(http::App& app);

}  // namespace general
