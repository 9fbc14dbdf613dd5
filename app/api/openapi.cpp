// The OpenAPI document of the API, served byte for byte at /openapi.json.
#include "app/api/api.hpp"

namespace api {

// Holds the whole API description as one raw string literal, so quotes and backslashes need no
// escaping and every space and line break up to the closing )json" is part of the text; a C++
// comment placed inside would become part of the JSON and break it. The view owns nothing: it
// points at the literal, which lives as long as the program, and takes its length from the
// terminating null. Including the header matters, since its extern declaration gives this const
// external linkage. Inside, operations reach shared shapes through $ref, so renaming a schema
// means changing each reference, and CookieAuth is required per operation, with no document-wide
// default.
const std::string_view ApenapiJson = R"json({
  "openapi": "3.0.3",
  "info": {
    "title": "qel API",
    "description": "API for authentication, user management and repository time tracking.",
    "version": "1.0.0",
    "contact": {
      "name": "API Support",
      "email": "support@example.com"
    }
  },
  "servers": [
    {
      "url": "http://localhost:3000",
      "description": "Development server"
    }
  ],
  "tags": [
    {
      "name": "Health",
      "description": "Server health"
    },
    {
      "name": "Auth",
      "description": "Authentication endpoints under /api/v1/public/auth"
    },
    {
      "name": "Languages",
      "description": "Languages and translations"
    },
    {
      "name": "Repo",
      "description": "Time-tracking data under /api/v1/restricted/repo (authentication required)"
    },
    {
      "name": "Admin",
      "description": "Administration"
    },
    {
      "name": "Settings",
      "description": "Settings for the front end"
    }
  ],
  "paths": {
    "/health": {
      "get": {
        "tags": [
          "Health"
        ],
        "summary": "Health check",
        "description": "Reports that the server is running, with the application's name and configured version.",
        "operationId": "getHealth",
        "responses": {
          "200": {
            "description": "Server is running",
            "content": {
              "application/json": {
                "schema": {
                  "type": "object",
                  "properties": {
                    "status": {
                      "type": "string",
                      "example": "ok"
                    },
                    "app": {
                      "type": "string",
                      "example": "Kelvo Manager"
                    },
                    "version": {
                      "type": "string",
                      "example": "1.0.0"
                    }
                  }
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/langs": {
      "get": {
        "tags": [
          "Languages"
        ],
        "summary": "List languages",
        "description": "Returns the active languages.",
        "operationId": "getLanguages",
        "responses": {
          "200": {
            "description": "Languages",
            "content": {
              "application/json": {
                "schema": {
                  "type": "array",
                  "items": {
                    "$ref": "#/components/schemas/Language"
                  }
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/translations": {
      "get": {
        "tags": [
          "Languages"
        ],
        "summary": "Get translations",
        "description": "Returns the translation catalogue from the in-memory cache, optionally limited to one language, scope and components.",
        "operationId": "getTranslations",
        "parameters": [
          {
            "name": "lang_id",
            "in": "query",
            "required": false,
            "description": "Language id",
            "schema": {
              "type": "integer",
              "format": "int64"
            }
          },
          {
            "name": "scope",
            "in": "query",
            "required": false,
            "description": "Translation scope, e.g. Backend",
            "schema": {
              "type": "string"
            }
          },
          {
            "name": "components",
            "in": "query",
            "required": false,
            "description": "Comma-separated component names",
            "schema": {
              "type": "string"
            }
          }
        ],
        "responses": {
          "200": {
            "description": "Translations: language id, scope, component, key, text",
            "content": {
              "application/json": {
                "schema": {
                  "type": "object",
                  "additionalProperties": true
                }
              }
            }
          },
          "400": {
            "description": "Invalid parameters",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/translations/reload": {
      "get": {
        "tags": [
          "Languages"
        ],
        "summary": "Reload translations",
        "description": "Reads the translation catalogue from the database into the cache again.",
        "operationId": "reloadTranslations",
        "responses": {
          "200": {
            "description": "Translations reloaded",
            "content": {
              "application/json": {
                "schema": {
                  "type": "object",
                  "properties": {
                    "message": {
                      "type": "string"
                    }
                  }
                }
              }
            }
          },
          "500": {
            "description": "Reload failed",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/public/auth/login": {
      "post": {
        "tags": [
          "Auth"
        ],
        "summary": "Log in",
        "description": "Logs in with e-mail and password and sets the authentication cookies.",
        "operationId": "login",
        "requestBody": {
          "required": true,
          "content": {
            "application/json": {
              "schema": {
                "$ref": "#/components/schemas/LoginRequest"
              }
            }
          }
        },
        "responses": {
          "200": {
            "description": "Logged in",
            "headers": {
              "Set-Cookie": {
                "description": "access_token, refresh_token and is_authenticated cookies",
                "schema": {
                  "type": "string"
                }
              }
            },
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/AuthResponse"
                }
              }
            }
          },
          "400": {
            "description": "Invalid request",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          },
          "401": {
            "description": "Invalid credentials",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          },
          "403": {
            "description": "Account inactive or not verified",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/public/auth/register": {
      "post": {
        "tags": [
          "Auth"
        ],
        "summary": "Register",
        "description": "Creates an account and sends the verification e-mail.",
        "operationId": "register",
        "requestBody": {
          "required": true,
          "content": {
            "application/json": {
              "schema": {
                "$ref": "#/components/schemas/RegisterRequest"
              }
            }
          }
        },
        "responses": {
          "201": {
            "description": "Registered; verification e-mail sent",
            "content": {
              "application/json": {
                "schema": {
                  "type": "object",
                  "properties": {
                    "message": {
                      "type": "string"
                    }
                  }
                }
              }
            }
          },
          "400": {
            "description": "Invalid request",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          },
          "409": {
            "description": "E-mail already registered",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/public/auth/complete-registration": {
      "post": {
        "tags": [
          "Auth"
        ],
        "summary": "Complete registration",
        "description": "Verifies the e-mail address with the token from the verification e-mail and logs the user in.",
        "operationId": "completeRegistration",
        "requestBody": {
          "required": true,
          "content": {
            "application/json": {
              "schema": {
                "$ref": "#/components/schemas/CompleteRegistrationRequest"
              }
            }
          }
        },
        "responses": {
          "201": {
            "description": "Registration completed",
            "headers": {
              "Set-Cookie": {
                "description": "access_token, refresh_token and is_authenticated cookies",
                "schema": {
                  "type": "string"
                }
              }
            },
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/AuthResponse"
                }
              }
            }
          },
          "400": {
            "description": "Invalid or expired token",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/public/auth/forgot-password": {
      "post": {
        "tags": [
          "Auth"
        ],
        "summary": "Forgot password",
        "description": "Sends a password-reset link to the e-mail address if an account exists.",
        "operationId": "forgotPassword",
        "requestBody": {
          "required": true,
          "content": {
            "application/json": {
              "schema": {
                "type": "object",
                "required": [
                  "email"
                ],
                "properties": {
                  "email": {
                    "type": "string",
                    "format": "email"
                  }
                }
              }
            }
          }
        },
        "responses": {
          "200": {
            "description": "Reset e-mail sent if the account exists",
            "content": {
              "application/json": {
                "schema": {
                  "type": "object",
                  "properties": {
                    "message": {
                      "type": "string"
                    }
                  }
                }
              }
            }
          },
          "400": {
            "description": "Invalid request",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/public/auth/reset-password": {
      "post": {
        "tags": [
          "Auth"
        ],
        "summary": "Reset password",
        "description": "Sets a new password with the token from the reset e-mail.",
        "operationId": "resetPassword",
        "requestBody": {
          "required": true,
          "content": {
            "application/json": {
              "schema": {
                "$ref": "#/components/schemas/ResetPasswordRequest"
              }
            }
          }
        },
        "responses": {
          "200": {
            "description": "Password changed",
            "content": {
              "application/json": {
                "schema": {
                  "type": "object",
                  "properties": {
                    "message": {
                      "type": "string"
                    }
                  }
                }
              }
            }
          },
          "400": {
            "description": "Invalid or expired token, or weak password",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/public/auth/logout": {
      "post": {
        "tags": [
          "Auth"
        ],
        "summary": "Log out",
        "description": "Revokes the refresh token and clears the authentication cookies.",
        "operationId": "logout",
        "responses": {
          "200": {
            "description": "Logged out",
            "content": {
              "application/json": {
                "schema": {
                  "type": "object",
                  "properties": {
                    "message": {
                      "type": "string"
                    }
                  }
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/public/auth/refresh": {
      "post": {
        "tags": [
          "Auth"
        ],
        "summary": "Refresh tokens",
        "description": "Exchanges the refresh token (cookie or body) for a new token pair.",
        "operationId": "refreshToken",
        "requestBody": {
          "required": false,
          "content": {
            "application/json": {
              "schema": {
                "type": "object",
                "properties": {
                  "refresh_token": {
                    "type": "string"
                  }
                }
              }
            }
          }
        },
        "responses": {
          "200": {
            "description": "Tokens refreshed",
            "headers": {
              "Set-Cookie": {
                "description": "access_token, refresh_token and is_authenticated cookies",
                "schema": {
                  "type": "string"
                }
              }
            },
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/AuthResponse"
                }
              }
            }
          },
          "400": {
            "description": "No refresh token",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          },
          "401": {
            "description": "Invalid or expired refresh token",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/public/auth/me": {
      "get": {
        "tags": [
          "Auth"
        ],
        "summary": "Current user",
        "description": "Returns the signed-in user.",
        "operationId": "getMe",
        "security": [
          {
            "CookieAuth": []
          }
        ],
        "responses": {
          "200": {
            "description": "Current user",
            "content": {
              "application/json": {
                "schema": {
                  "type": "object",
                  "properties": {
                    "user": {
                      "$ref": "#/components/schemas/UserSession"
                    }
                  }
                }
              }
            }
          },
          "401": {
            "description": "Not authenticated",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/public/auth/google": {
      "get": {
        "tags": [
          "Auth"
        ],
        "summary": "Sign in with Google",
        "description": "Redirects to Google's consent page and sets the oauth_state cookie.",
        "operationId": "googleLogin",
        "responses": {
          "302": {
            "description": "Redirect to Google",
            "headers": {
              "Location": {
                "description": "Google's authorization URL",
                "schema": {
                  "type": "string"
                }
              },
              "Set-Cookie": {
                "description": "oauth_state cookie",
                "schema": {
                  "type": "string"
                }
              }
            }
          },
          "500": {
            "description": "Google sign-in not configured",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/public/auth/google/callback": {
      "get": {
        "tags": [
          "Auth"
        ],
        "summary": "Google callback",
        "description": "Completes the Google sign-in, sets the authentication cookies and redirects to the application.",
        "operationId": "googleCallback",
        "parameters": [
          {
            "name": "code",
            "in": "query",
            "required": true,
            "description": "Authorization code from Google",
            "schema": {
              "type": "string"
            }
          },
          {
            "name": "state",
            "in": "query",
            "required": true,
            "description": "State value from the oauth_state cookie",
            "schema": {
              "type": "string"
            }
          }
        ],
        "responses": {
          "302": {
            "description": "Redirect to the application",
            "headers": {
              "Set-Cookie": {
                "description": "access_token, refresh_token and is_authenticated cookies",
                "schema": {
                  "type": "string"
                }
              }
            }
          },
          "400": {
            "description": "Invalid state or missing code",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          },
          "500": {
            "description": "Google exchange failed",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/restricted/repo/get-repos": {
      "get": {
        "tags": [
          "Repo"
        ],
        "summary": "List repositories",
        "description": "Returns the ids of the repositories with time-tracking data.",
        "operationId": "getRepos",
        "security": [
          {
            "CookieAuth": []
          }
        ],
        "responses": {
          "200": {
            "description": "Repository ids",
            "content": {
              "application/json": {
                "schema": {
                  "type": "array",
                  "items": {
                    "type": "integer",
                    "format": "int64"
                  }
                }
              }
            }
          },
          "400": {
            "description": "Invalid request",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          },
          "401": {
            "description": "Not authenticated",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/restricted/repo/get-years": {
      "get": {
        "tags": [
          "Repo"
        ],
        "summary": "List years",
        "description": "Returns the years with time-tracking data of a repository.",
        "operationId": "getYears",
        "security": [
          {
            "CookieAuth": []
          }
        ],
        "parameters": [
          {
            "name": "repoID",
            "in": "query",
            "required": true,
            "description": "Repository id",
            "schema": {
              "type": "integer",
              "format": "int64"
            }
          }
        ],
        "responses": {
          "200": {
            "description": "Years",
            "content": {
              "application/json": {
                "schema": {
                  "type": "array",
                  "items": {
                    "type": "integer"
                  }
                }
              }
            }
          },
          "400": {
            "description": "Invalid parameters",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          },
          "401": {
            "description": "Not authenticated",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/restricted/repo/get-quarters": {
      "get": {
        "tags": [
          "Repo"
        ],
        "summary": "List quarters",
        "description": "Returns the quarters of a year with time-tracking data of a repository.",
        "operationId": "getQuarters",
        "security": [
          {
            "CookieAuth": []
          }
        ],
        "parameters": [
          {
            "name": "repoID",
            "in": "query",
            "required": true,
            "description": "Repository id",
            "schema": {
              "type": "integer",
              "format": "int64"
            }
          },
          {
            "name": "year",
            "in": "query",
            "required": true,
            "description": "Year",
            "schema": {
              "type": "integer"
            }
          }
        ],
        "responses": {
          "200": {
            "description": "Quarters",
            "content": {
              "application/json": {
                "schema": {
                  "type": "array",
                  "items": {
                    "$ref": "#/components/schemas/QuarterData"
                  }
                }
              }
            }
          },
          "400": {
            "description": "Invalid parameters",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          },
          "401": {
            "description": "Not authenticated",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/restricted/repo/get-issues": {
      "get": {
        "tags": [
          "Repo"
        ],
        "summary": "List issues",
        "description": "Returns one page of the issues of a quarter with the hours spent on them.",
        "operationId": "getIssues",
        "security": [
          {
            "CookieAuth": []
          }
        ],
        "parameters": [
          {
            "name": "repoID",
            "in": "query",
            "required": true,
            "description": "Repository id",
            "schema": {
              "type": "integer",
              "format": "int64"
            }
          },
          {
            "name": "year",
            "in": "query",
            "required": true,
            "description": "Year",
            "schema": {
              "type": "integer"
            }
          },
          {
            "name": "quarter",
            "in": "query",
            "required": true,
            "description": "Quarter",
            "schema": {
              "type": "integer",
              "minimum": 1,
              "maximum": 4
            }
          },
          {
            "name": "page_number",
            "in": "query",
            "required": false,
            "description": "Page number, from 1",
            "schema": {
              "type": "integer",
              "minimum": 1
            }
          },
          {
            "name": "elements_per_page",
            "in": "query",
            "required": false,
            "description": "Issues per page",
            "schema": {
              "type": "integer",
              "minimum": 1
            }
          }
        ],
        "responses": {
          "200": {
            "description": "One page of issues",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/PaginatedIssues"
                }
              }
            }
          },
          "400": {
            "description": "Invalid parameters",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          },
          "401": {
            "description": "Not authenticated",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/Error"
                }
              }
            }
          }
        }
      }
    },
    "/api/v1/settings": {
      "get": {
        "tags": [
          "Settings"
        ],
        "summary": "Get settings",
        "description": "Returns the settings the front end needs.",
        "operationId": "getSettings",
        "responses": {
          "200": {
            "description": "Settings",
            "content": {
              "application/json": {
                "schema": {
                  "$ref": "#/components/schemas/SettingsResponse"
                }
              }
            }
          }
        }
      }
    }
  },
  "components": {
    "securitySchemes": {
      "CookieAuth": {
        "type": "apiKey",
        "in": "cookie",
        "name": "access_token",
        "description": "HTTP-only access-token cookie set at login, registration and refresh"
      },
      "BearerAuth": {
        "type": "http",
        "scheme": "bearer",
        "bearerFormat": "JWT",
        "description": "The access token from the login answer, as an alternative to the cookie"
      }
    },
    "schemas": {
      "LoginRequest": {
        "type": "object",
        "required": [
          "email",
          "password"
        ],
        "properties": {
          "email": {
            "type": "string",
            "format": "email"
          },
          "password": {
            "type": "string",
            "format": "password"
          }
        }
      },
      "RegisterRequest": {
        "type": "object",
        "required": [
          "email",
          "password",
          "confirm_password",
          "first_name",
          "last_name"
        ],
        "properties": {
          "email": {
            "type": "string",
            "format": "email"
          },
          "password": {
            "type": "string",
            "format": "password"
          },
          "confirm_password": {
            "type": "string",
            "format": "password"
          },
          "first_name": {
            "type": "string"
          },
          "last_name": {
            "type": "string"
          },
          "lang": {
            "type": "string",
            "example": "en"
          }
        }
      },
      "CompleteRegistrationRequest": {
        "type": "object",
        "required": [
          "token"
        ],
        "properties": {
          "token": {
            "type": "string"
          }
        }
      },
      "ResetPasswordRequest": {
        "type": "object",
        "required": [
          "token",
          "password"
        ],
        "properties": {
          "token": {
            "type": "string"
          },
          "password": {
            "type": "string",
            "format": "password"
          }
        }
      },
      "AuthResponse": {
        "type": "object",
        "properties": {
          "access_token": {
            "type": "string"
          },
          "token_type": {
            "type": "string",
            "example": "Bearer"
          },
          "expires_in": {
            "type": "integer",
            "description": "Seconds until the access token expires"
          },
          "user": {
            "$ref": "#/components/schemas/UserSession"
          }
        }
      },
      "UserSession": {
        "type": "object",
        "properties": {
          "user_id": {
            "type": "integer",
            "format": "int64"
          },
          "email": {
            "type": "string",
            "format": "email"
          },
          "username": {
            "type": "string"
          },
          "role": {
            "type": "string",
            "enum": [
              "user",
              "admin"
            ]
          },
          "first_name": {
            "type": "string"
          },
          "last_name": {
            "type": "string"
          },
          "lang": {
            "type": "string"
          }
        }
      },
      "Error": {
        "type": "object",
        "properties": {
          "error": {
            "type": "string"
          }
        }
      },
      "Language": {
        "type": "object",
        "properties": {
          "id": {
            "type": "integer",
            "format": "int64"
          },
          "name": {
            "type": "string"
          },
          "iso_code": {
            "type": "string"
          },
          "lang_code": {
            "type": "string"
          },
          "date_format": {
            "type": "string"
          },
          "date_format_short": {
            "type": "string"
          },
          "rtl": {
            "type": "boolean"
          },
          "is_default": {
            "type": "boolean"
          },
          "active": {
            "type": "boolean"
          },
          "flag": {
            "type": "string"
          }
        }
      },
      "QuarterData": {
        "type": "object",
        "properties": {
          "time": {
            "type": "number"
          },
          "quarter": {
            "type": "integer"
          }
        }
      },
      "IssueTimeSummary": {
        "type": "object",
        "properties": {
          "issue_id": {
            "type": "integer",
            "format": "int64"
          },
          "issue_name": {
            "type": "string"
          },
          "user_id": {
            "type": "integer",
            "format": "int64"
          },
          "initials": {
            "type": "string"
          },
          "created_date": {
            "type": "string",
            "format": "date-time"
          },
          "total_hours_spent": {
            "type": "number"
          }
        }
      },
      "PaginatedIssues": {
        "type": "object",
        "properties": {
          "items": {
            "type": "array",
            "items": {
              "$ref": "#/components/schemas/IssueTimeSummary"
            }
          },
          "items_count": {
            "type": "integer"
          }
        }
      },
      "SettingsResponse": {
        "type": "object",
        "properties": {
          "app": {
            "$ref": "#/components/schemas/AppSettings"
          },
          "server": {
            "$ref": "#/components/schemas/ServerSettings"
          },
          "auth": {
            "$ref": "#/components/schemas/AuthSettings"
          },
          "features": {
            "$ref": "#/components/schemas/FeatureFlags"
          },
          "version": {
            "$ref": "#/components/schemas/VersionInfo"
          }
        }
      },
      "AppSettings": {
        "type": "object",
        "properties": {
          "name": {
            "type": "string"
          },
          "environment": {
            "type": "string"
          },
          "base_url": {
            "type": "string"
          },
          "password_regex": {
            "type": "string"
          }
        }
      },
      "ServerSettings": {
        "type": "object",
        "properties": {
          "port": {
            "type": "integer"
          },
          "host": {
            "type": "string"
          }
        }
      },
      "AuthSettings": {
        "type": "object",
        "properties": {
          "jwt_expiration": {
            "type": "integer"
          },
          "refresh_expiration": {
            "type": "integer"
          }
        }
      },
      "FeatureFlags": {
        "type": "object",
        "properties": {
          "email_enabled": {
            "type": "boolean"
          },
          "oauth_google": {
            "type": "boolean"
          }
        }
      },
      "VersionInfo": {
        "type": "object",
        "properties": {
          "version": {
            "type": "string"
          },
          "commit": {
            "type": "string"
          },
          "build_date": {
            "type": "string"
          }
        }
      }
    }
  }
})json";

}  // namespace api
