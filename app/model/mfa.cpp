/*
 * Writes the two-step sign-in answers as JSON with keys spelled out by hand, secrets included,
 * since the client needs them.
 */
#include "app/model/mfa.hpp"

namespace model {

void to_json(json::Writer& w, const TotpSetup& s) {
  w.BeginObject()
      .Member("secret", s.Secret)
      .Member("otpauth_uri", s.OtpauthURI)
      .Member("qr_svg", s.QrSVG)
      .EndObject();
}

void to_json(json::Writer& w, const RecoveryCodes& r) {
  w.BeginObject().Member("recovery_codes", r.Codes).EndObject();
}

// The constant true has no field behind it; AuthResponse lacks this key.
void to_json(json::Writer& w, const MFAChallenge& c) {
  w.BeginObject().Member("mfa_required", true).Member("mfa_token", c.Token).EndObject();
}

}  // namespace model
