// The pages of accounts for a signed-in person: Users and Audit (for administrators; the
// server refuses anybody else, and its message is shown) and Sessions (everyone's own).
// Each returns its element; `app` is the shell (main.js).
import { api } from './api.js';
import { h, field, replaceNotice, busy } from './dom.js';
import { t } from './i18n.js';

const ROLES = ['user', 'editor', 'admin'];
const PAGE = 20;

function when(text) {
  return text ? new Date(text).toLocaleString() : '—';
}

function table(id, headKeys, rows) {
  return h('table', { id, class: 'list' },
    h('thead', {}, h('tr', {}, headKeys.map((k) => h('th', {}, t(k))))),
    h('tbody', {}, rows));
}

// A list that grows by pages: load(after) answers {items, next}; row(item) is its <tr>.
function pagedList(app, box, id, headKeys, load, row) {
  const body = h('tbody');
  const more = h('button', { type: 'button', id: `${id}-more`, class: 'secondary', hidden: true }, t('more'));
  let next = null;
  async function fetchPage() {
    try {
      const page = await load(next);
      if (!page) {  // the route does not exist: the feature is off
        box.replaceChildren();
        replaceNotice(box, 'bad', t('audit_off'));
        return;
      }
      body.append(...page.items.map(row));
      next = page.next;
      more.hidden = next === null || next === undefined;
    } catch (e) {
      replaceNotice(box, 'bad', app.errorText(e));
    }
  }
  more.addEventListener('click', () => busy(box, fetchPage));
  box.replaceChildren(h('table', { id, class: 'list' },
    h('thead', {}, h('tr', {}, headKeys.map((k) => h('th', {}, t(k))))), body), more);
  return fetchPage();
}

export function usersPage(app) {
  const q = h('input', { id: 'user-search', name: 'q', type: 'search' });
  const search = h('form', { id: 'user-search-form', class: 'row' }, field(t('search'), q),
    h('button', { type: 'submit', id: 'user-search-go', class: 'secondary' }, t('search')));
  const box = h('div', { id: 'users-box' });
  const list = () => pagedList(app, box, 'users',
    ['email', 'first_name', 'last_name', 'role', 'active', 'last_login', ''],
    (after) => api.users({ q: q.value.trim(), limit: PAGE, ...(after ? { after } : {}) }),
    (u) => userRow(app, box, u));
  search.addEventListener('submit', (ev) => {
    ev.preventDefault();
    busy(search, list);
  });
  list();
  return h('section', { class: 'card', id: 'users-page' }, h('h1', {}, t('users_title')), search, box);
}

function userRow(app, box, u) {
  const role = h('select', { class: 'user-role', name: 'role' },
    ROLES.map((r) => h('option', { value: r, selected: r === u.role }, r)));
  const active = h('input', { type: 'checkbox', class: 'user-active', name: 'is_active', checked: u.is_active });
  const save = h('button', { type: 'button', class: 'save-user' }, t('save'));
  const reset = h('button', { type: 'button', class: 'reset-user secondary' }, t('send_reset_mail'));
  // Only where the server has two-step sign-in: for an account that lost its authenticator.
  const mfaReset = app.settings?.features?.mfa
    ? h('button', { type: 'button', class: 'reset-mfa secondary' }, t('reset_mfa')) : null;
  save.addEventListener('click', () => busy(box, async () => {
    const change = {};
    if (role.value !== u.role) change.role = role.value;
    if (active.checked !== u.is_active) change.is_active = active.checked;
    if (!Object.keys(change).length) return;
    try {
      Object.assign(u, await api.updateUser(u.user_id, change));
      replaceNotice(box, 'ok', `${u.email}: ${t('saved')}`);
    } catch (e) {
      role.value = u.role;
      active.checked = u.is_active;
      replaceNotice(box, 'bad', app.errorText(e));
    }
  }));
  reset.addEventListener('click', () => busy(box, async () => {
    try {
      await api.sendResetMail(u.user_id);
      replaceNotice(box, 'ok', `${u.email}: ${t('reset_mail_sent')}`);
    } catch (e) {
      replaceNotice(box, 'bad', app.errorText(e));
    }
  }));
  mfaReset?.addEventListener('click', () => busy(box, async () => {
    try {
      await api.resetMfa(u.user_id);
      replaceNotice(box, 'ok', `${u.email}: ${t('mfa_reset_done')}`);
    } catch (e) {
      replaceNotice(box, 'bad', app.errorText(e));
    }
  }));
  return h('tr', { 'data-email': u.email, 'data-id': String(u.user_id) },
    h('td', {}, u.email), h('td', {}, u.first_name), h('td', {}, u.last_name),
    h('td', {}, role), h('td', {}, active), h('td', {}, when(u.last_login_at)),
    h('td', {}, save, ' ', reset, mfaReset ? ' ' : null, mfaReset));
}

export function auditPage(app) {
  const event = h('input', { id: 'audit-event', name: 'event', type: 'text' });
  const user = h('input', { id: 'audit-user', name: 'user_id', type: 'number', min: '1' });
  const filter = h('form', { id: 'audit-filter', class: 'row' }, field(t('event'), event), field(t('user_id'), user),
    h('button', { type: 'submit', id: 'audit-go', class: 'secondary' }, t('search')));
  const box = h('div', { id: 'audit-box' });
  const list = () => pagedList(app, box, 'audit', ['time', 'event', 'user_id', 'target', 'ip', 'detail'],
    (after) => {
      const params = { limit: PAGE };
      if (after) params.after = after;
      if (event.value.trim()) params.event = event.value.trim();
      if (user.value) params.user_id = user.value;
      return api.audit(params);
    },
    (e) => h('tr', { 'data-event': e.event },
      h('td', {}, when(e.at)), h('td', {}, e.event), h('td', {}, e.user_id === null ? '—' : String(e.user_id)),
      h('td', {}, e.target), h('td', {}, e.ip), h('td', {}, e.detail ? JSON.stringify(e.detail) : '')));
  filter.addEventListener('submit', (ev) => {
    ev.preventDefault();
    busy(filter, list);
  });
  list();
  return h('section', { class: 'card', id: 'audit-page' }, h('h1', {}, t('audit_title')), filter, box);
}

export function sessionsPage(app) {
  const box = h('div', { id: 'sessions-box' });
  const endOthers = h('button', { type: 'button', id: 'end-others' }, t('end_others'));
  async function load(message) {
    let list;
    try {
      list = (await api.sessions()).items;
    } catch (e) {
      replaceNotice(box, 'bad', app.errorText(e));
      return;
    }
    box.replaceChildren(table('sessions', ['user_agent', 'ip', 'created', 'last_used', ''], list.map((s) =>
      h('tr', { class: s.current ? 'current' : '', 'data-id': String(s.id) },
        h('td', {}, s.user_agent || '—'), h('td', {}, s.ip), h('td', {}, when(s.created_at)),
        h('td', {}, when(s.last_used_at)),
        h('td', {}, s.current
          ? h('strong', { class: 'this-device' }, t('this_device'))
          : h('button', { type: 'button', class: 'end-session secondary', onclick: () => busy(box, () => end(s.id)) },
            t('end_session')))))));
    if (message) replaceNotice(box, 'ok', message);
  }
  async function end(id) {
    try {
      await api.endSession(id);
      await load(t('session_ended_one'));
    } catch (e) {
      replaceNotice(box, 'bad', app.errorText(e));
    }
  }
  endOthers.addEventListener('click', () => busy(box, async () => {
    try {
      const answer = await api.endOtherSessions();
      await load(`${t('sessions_ended')}: ${answer.revoked}`);
    } catch (e) {
      replaceNotice(box, 'bad', app.errorText(e));
    }
  }));
  load();
  return h('section', { class: 'card', id: 'sessions-page' }, h('h1', {}, t('sessions_title')), box,
    h('p', {}, endOthers));
}
