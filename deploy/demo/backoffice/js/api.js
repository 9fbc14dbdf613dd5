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

async function send(method, path, body) {
  // API answers are never taken from or put into the browser's cache: they change with the
  // session and the language, and a cached entry still being written would hold later calls.
  const init = { method, credentials: 'same-origin', cache: 'no-store', headers: { Accept: 'application/json' } };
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
  return { status: res.status, ok: res.ok, data };
}

function failure(r) {
  const text = r.data && (r.data.error || r.data.message);
  return new ApiError(r.status, typeof text === 'string' ? text : `HTTP ${r.status}`);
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

// A call for a signed-in person.
export async function callSignedIn(method, path, body) {
  let r = await send(method, path, body);
  if (r.status === 401) {
    const renewed = await refresh();
    if (!renewed.ok) {
      onSessionEnded();
      throw failure(r);
    }
    r = await send(method, path, body);
    if (r.status === 401) {
      onSessionEnded();
      throw failure(r);
    }
  }
  if (!r.ok) throw failure(r);
  return r.data;
}

const auth = '/api/v1/public/auth';
export const api = {
  languages: () => call('GET', '/api/v1/langs'),
  translations: (langID) => call('GET', `/api/v1/translations?lang_id=${encodeURIComponent(langID)}&scope=Frontend`),
  settings: () => call('GET', '/api/v1/settings'),
  login: (email, password) => call('POST', `${auth}/login`, { email, password }),
  register: (fields) => call('POST', `${auth}/register`, fields),
  completeRegistration: (token) => call('POST', `${auth}/complete-registration`, { token }),
  forgotPassword: (email) => call('POST', `${auth}/forgot-password`, { email }),
  resetPassword: (token, password) => call('POST', `${auth}/reset-password`, { token, password }),
  logout: () => call('POST', `${auth}/logout`),
  // Who is signed in, or null. Not signed in is an answer here, not a failure.
  async me() {
    try {
      return (await callSignedIn('GET', `${auth}/me`)).user;
    } catch (e) {
      if (e.status === 401 || e.status === 400 || e.status === 403) return null;
      throw e;
    }
  },
  googleStart: `${auth}/google`,
  product(ids) {
    return callSignedIn('GET', `/api/v1/restricted/product-description/get-product-description?${productQuery(ids)}`);
  },
  saveProduct(ids, fields) {
    return callSignedIn('POST', `/api/v1/restricted/product-description/save-product-description?${productQuery(ids)}`, fields);
  },
};

function productQuery({ productID, shopID, langID }) {
  return new URLSearchParams({ productID, productShopID: shopID, productLangID: langID }).toString();
}
