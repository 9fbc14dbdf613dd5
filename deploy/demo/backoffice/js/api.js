// The server's public API as the back office uses it. Every call goes to the same origin, so
// the browser sends the authentication cookies (access_token, refresh_token) by itself.
//
// An answer of 401 on a call that needs a signed-in person gets one refresh (POST
// /api/v1/public/auth/refresh, which sets new cookies) and one retry; when the refresh is
// refused too, the session has ended and onSessionEnded is told.

export class ApiError extends Error {
  constructor(status, text) {
    super(text);
    this.status = status;
  }
}

let onSessionEnded = () => {};
export function whenSessionEnds(fn) { onSessionEnded = fn; }

async function send(method, path, body, headers = {}) {
  // API answers are never taken from or put into the browser's cache: they change with the
  // session and the language, and a cached entry still being written would hold later calls.
  const init = { method, credentials: 'same-origin', cache: 'no-store', headers: { Accept: 'application/json', ...headers } };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch {
    throw new ApiError(0, '');  // no answer at all: the caller shows "server unreachable"
  }
  let data = null;
  try { data = await res.json(); } catch { /* an answer without a JSON body */ }
  return { status: res.status, ok: res.ok, data, etag: res.headers.get('ETag') };
}

function failure(r) {
  const text = r.data && (r.data.error || r.data.message);
  const e = new ApiError(r.status, typeof text === 'string' ? text : `HTTP ${r.status}`);
  e.field = r.data?.field;
  return e;
}

// Several calls that meet an expired token at once share one refresh.
let refreshing = null;
function refresh() {
  refreshing ??= send('POST', '/api/v1/public/auth/refresh').finally(() => { refreshing = null; });
  return refreshing;
}

// A public call: its answer as it is.
export async function call(method, path, body) {
  const r = await send(method, path, body);
  if (!r.ok) throw failure(r);
  return r.data;
}

// A call for a signed-in person: its answer's body, or with `whole` {data, etag}.
export async function callSignedIn(method, path, body, headers, whole = false) {
  let r = await send(method, path, body, headers);
  if (r.status === 401) {
    const renewed = await refresh();
    if (!renewed.ok) {
      onSessionEnded();
      throw failure(r);
    }
    r = await send(method, path, body, headers);
    if (r.status === 401) {
      onSessionEnded();
      throw failure(r);
    }
  }
  if (!r.ok) throw failure(r);
  return whole ? r : r.data;
}

// The browser keeps this cookie readable while an access token is live: without it nobody is
// signed in, and asking /me would only be refused.
export function maybeSignedIn() {
  return /(?:^|;\s*)is_authenticated=1/.test(document.cookie);
}

const auth = '/api/v1/public/auth';
const products = '/api/v1/restricted/product-description';
const admin = '/api/v1/restricted/admin';
const sessions = '/api/v1/restricted/sessions';
export const api = {
  languages: () => call('GET', '/api/v1/langs'),
  translations: (langID) => call('GET', `/api/v1/translations?lang_id=${encodeURIComponent(langID)}&scope=Frontend`),
  settings: () => call('GET', '/api/v1/settings'),
  login: (email, password) => call('POST', `${auth}/login`, { email, password }),
  // The second step of a sign-in; an empty token stands for the cookie of a Google sign-in.
  loginMfa: (mfaToken, second) => call('POST', `${auth}/login/mfa`, mfaToken ? { mfa_token: mfaToken, ...second } : second),
  mfaSetup: () => callSignedIn('POST', '/api/v1/restricted/mfa/totp/setup'),
  mfaConfirm: (code) => callSignedIn('POST', '/api/v1/restricted/mfa/totp/confirm', { code }),
  register: (fields) => call('POST', `${auth}/register`, fields),
  completeRegistration: (token) => call('POST', `${auth}/complete-registration`, { token }),
  forgotPassword: (email) => call('POST', `${auth}/forgot-password`, { email }),
  resetPassword: (token, password) => call('POST', `${auth}/reset-password`, { token, password }),
  logout: () => call('POST', `${auth}/logout`),
  // Who is signed in, or null. Not signed in is an answer here, not a failure.
  async me() {
    if (!maybeSignedIn()) return null;
    try {
      return (await callSignedIn('GET', `${auth}/me`)).user;
    } catch (e) {
      if (e.status === 401 || e.status === 400 || e.status === 403) return null;
      throw e;
    }
  },
  googleStart: `${auth}/google`,
  // {data: the record, etag: its validator}
  product(ids) {
    return callSignedIn('GET', `${products}/get-product-description?${productQuery(ids)}`, undefined, {}, true);
  },
  // With `etag` the save happens only while the texts are still those of `etag` (else 412);
  // {data: {message}, etag: the new validator}.
  saveProduct(ids, fields, etag) {
    return callSignedIn('POST', `${products}/save-product-description?${productQuery(ids)}`, fields,
      etag ? { 'If-Match': etag } : {}, true);
  },
  productList({ shopID, langID, q, after, limit }) {
    const query = new URLSearchParams({ productShopID: shopID, productLangID: langID, q: q ?? '', after: after ?? '', limit: limit ?? '' });
    return callSignedIn('GET', `${products}/list?${query}`);
  },
  productFields: () => callSignedIn('GET', `${products}/fields`),
  productHistory: (ids) => callSignedIn('GET', `${products}/history?${productQuery(ids)}`),
  restoreProduct(ids, revision, etag) {
    return callSignedIn('POST', `${products}/restore?${productQuery(ids)}&revision=${encodeURIComponent(revision)}`,
      undefined, etag ? { 'If-Match': etag } : {}, true);
  },
  // Account administration (role admin) and the audit trail (when the server records one).
  users: (params) => callSignedIn('GET', `${admin}/users?${new URLSearchParams(params)}`),
  updateUser: (id, change) => callSignedIn('PATCH', `${admin}/users/${encodeURIComponent(id)}`, change),
  sendResetMail: (id) => callSignedIn('POST', `${admin}/users/${encodeURIComponent(id)}/password-reset`),
  resetMfa: (id) => callSignedIn('POST', `${admin}/users/${encodeURIComponent(id)}/mfa-reset`),
  audit: (params) => callSignedIn('GET', `${admin}/audit?${new URLSearchParams(params)}`),
  // The signed-in person's own sessions.
  sessions: () => callSignedIn('GET', sessions),
  endSession: (id) => callSignedIn('DELETE', `${sessions}/${encodeURIComponent(id)}`),
  endOtherSessions: () => callSignedIn('POST', `${sessions}/revoke-others`),
};

function productQuery({ productID, shopID, langID }) {
  return new URLSearchParams({ productID, productShopID: shopID, productLangID: langID }).toString();
}
