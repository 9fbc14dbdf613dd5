// The shell of the demo back office: the header (language picker, who is signed in), the
// client-side routes and the start-up. The server answers every unknown path with
// index.html, so addresses such as /pl/verify-email?token=... land here.
//
// Routes: /, /login, /register, /verify-email, /forgot-password, /reset-password, /mfa (the code
// after the password), /two-step (enrolment in two-step sign-in), and for a signed-in person
// /sessions, /admin/users and /admin/audit, each with an optional language prefix (/pl/login)
// that picks the language. A signed-in page asked for before signing in (the administrator's
// notice links to /admin/users) opens once signed in.
import { api, whenSessionEnds } from './api.js';
import { h } from './dom.js';
import { t, initLanguages, useLanguage, allLanguages, currentLanguage } from './i18n.js';
import { signInPage, registerPage, verifyPage, forgotPage, resetPage } from './pages.js';
import { homePage } from './editor.js';
import { codePage, enrolPage } from './mfa.js';
import { usersPage, auditPage, sessionsPage } from './admin.js';

const SIGNED_IN_PAGES = { '/sessions': sessionsPage, '/admin/users': usersPage, '/admin/audit': auditPage };

const app = {
  user: null,
  mfaToken: null,  // of a password sign-in waiting for its code
  settings: null,
  // Whether the page holds edits not saved yet (the editor says so).
  dirty: () => false,
  // Whether the page may be left: with unsaved edits, only when the person says so.
  canLeave() { return !this.dirty() || window.confirm(t('discard_edits')); },
  signedIn(user) {
    this.user = user;
    const { page: path } = splitPath(location.pathname);
    go(SIGNED_IN_PAGES[path.replace(/\/+$/, '')] ? location.pathname : '/');
  },
  go: (path, message) => go(path, message),
  errorText(e) {
    return e.status === 0 ? t('server_unreachable') : e.message;
  },
};

// '/pl/verify-email' -> {lang: 'pl', page: '/verify-email'}
function splitPath(pathname) {
  const m = pathname.match(/^\/([a-z]{2})(\/.*)?$/i);
  if (m) return { lang: m[1].toLowerCase(), page: m[2] || '/' };
  return { lang: null, page: pathname || '/' };
}

function page(message) {
  const { page: path } = splitPath(location.pathname);
  const token = new URLSearchParams(location.search).get('token') ?? '';
  switch (path.replace(/\/+$/, '') || '/') {
    case '/register': return registerPage(app);
    case '/verify-email': return verifyPage(app, token);
    case '/forgot-password': return forgotPage(app);
    case '/reset-password': return resetPage(app, token);
    case '/login': if (!app.user) return signInPage(app, message); break;
    case '/mfa': if (!app.user) return codePage(app); break;
    case '/two-step': if (app.user) return enrolPage(app); break;
    default: {
      const signedInPage = SIGNED_IN_PAGES[path.replace(/\/+$/, '')];
      if (signedInPage) return app.user ? signedInPage(app) : signInPage(app, message);
      break;
    }
  }
  // /products/7?shop=1&lang=2: the editor opened on that product.
  const product = path.match(/^\/products\/(\d+)\/?$/);
  const query = new URLSearchParams(location.search);
  const ids = product ? { productID: product[1], shopID: query.get('shop') || '1', langID: query.get('lang') || currentLanguage()?.id || '1' } : null;
  return app.user ? homePage(app, app.user, ids) : signInPage(app, message);
}

function header() {
  document.title = t('title');
  document.getElementById('brand').textContent = t('title');
  document.getElementById('lang-label').textContent = t('language');
  document.getElementById('docs-link').textContent = t('api_docs');
  const picker = document.getElementById('lang-picker');
  picker.replaceChildren(...allLanguages().map((l) =>
    h('option', { value: String(l.id), selected: l.id === currentLanguage()?.id }, l.name)));
  const nav = document.getElementById('nav');
  if (app.user) {
    const admin = app.user.role === 'admin';
    nav.replaceChildren(...[
      h('a', { href: '/', 'data-link': true, id: 'nav-home' }, t('products')),
      admin ? h('a', { href: '/admin/users', 'data-link': true, id: 'nav-users' }, t('users_title')) : null,
      admin ? h('a', { href: '/admin/audit', 'data-link': true, id: 'nav-audit' }, t('audit_title')) : null,
      h('a', { href: '/sessions', 'data-link': true, id: 'nav-sessions' }, t('sessions_title')),
      h('span', { id: 'nav-user' }, app.user.email),
      app.settings?.features?.mfa
        ? h('a', { href: '/two-step', 'data-link': true, id: 'link-two-step' }, t('mfa_nav')) : null,
      h('button', { type: 'button', id: 'sign-out', onclick: signOut }, t('sign_out')),
    ].filter(Boolean));
  } else {
    nav.replaceChildren(
      h('a', { href: '/login', 'data-link': true }, t('sign_in')),
      h('a', { href: '/register', 'data-link': true }, t('register')));
  }
}

function render(message) {
  app.dirty = () => false;
  header();
  document.getElementById('view').replaceChildren(page(message));
}

function go(path, message) {
  history.pushState({}, '', path);
  render(message);
}

async function signOut() {
  let text = '';
  try {
    text = (await api.logout()).message;
  } catch (e) {
    text = app.errorText(e);
  }
  app.user = null;
  go('/login', { kind: 'ok', text });
}

whenSessionEnds(() => {
  if (!app.user) return;
  app.user = null;
  go('/login', { kind: 'bad', text: t('session_ended') });
});

document.addEventListener('click', (ev) => {
  const a = ev.target.closest('a[data-link]');
  if (!a || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
  ev.preventDefault();
  if (app.canLeave()) go(a.getAttribute('href'));
});
window.addEventListener('popstate', () => render());
// Leaving or reloading the page with unsaved edits: the browser asks first.
window.addEventListener('beforeunload', (ev) => {
  if (!app.dirty()) return;
  ev.preventDefault();
  ev.returnValue = '';
});

document.getElementById('lang-picker').addEventListener('change', async (ev) => {
  if (!app.canLeave()) {
    ev.target.value = String(currentLanguage()?.id ?? '');
    return;
  }
  const language = allLanguages().find((l) => String(l.id) === ev.target.value);
  await useLanguage(language);
  const { lang, page: path } = splitPath(location.pathname);
  if (lang) history.replaceState({}, '', `/${language.iso_code}${path === '/' ? '' : path}${location.search}`);
  render();
});

async function start() {
  await initLanguages(splitPath(location.pathname).lang);
  try {
    app.settings = (await api.settings()).items;
  } catch {
    app.settings = null;
  }
  try {
    app.user = await api.me();
  } catch {
    app.user = null;
  }
  render();
}
start();
