// The pages of accounts: sign in, register, the link from the verification mail, forgot
// password and the link from the reset mail. Each returns its element; `app` is the shell
// (main.js): app.signedIn(user), app.go(path), app.settings, app.errorText(e).
import { api } from './api.js';
import { h, field, replaceNotice, busy } from './dom.js';
import { t, currentLanguage } from './i18n.js';

function input(id, type, autocomplete) {
  return h('input', { id, name: id, type, autocomplete, required: true });
}

function link(path, key) {
  return h('a', { href: path, 'data-link': true, id: `link-${path.slice(1)}` }, t(key));
}

function card(titleKey, ...content) {
  return h('section', { class: 'card narrow' }, h('h1', {}, t(titleKey)), ...content);
}

export function signInPage(app, message) {
  const email = input('email', 'email', 'username');
  const password = input('password', 'password', 'current-password');
  const form = h('form', { id: 'sign-in-form', novalidate: true },
    field(t('email'), email), field(t('password'), password),
    h('button', { type: 'submit', id: 'sign-in' }, t('sign_in')));
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    busy(form, async () => {
      try {
        const answer = await api.login(email.value.trim(), password.value);
        if (answer.mfa_required) {
          app.mfaToken = answer.mfa_token;  // kept in memory only, for the code page
          app.go('/mfa');
          return;
        }
        app.signedIn(answer.user);
      } catch (e) {
        replaceNotice(form, 'bad', app.errorText(e));
      }
    });
  });
  if (message) replaceNotice(form, message.kind, message.text);
  const google = app.settings?.features?.oauth_google
    ? h('p', {}, h('a', { href: api.googleStart, id: 'google-sign-in' }, t('sign_in_google')))
    : null;
  return card('sign_in_title', form, google,
    h('div', { class: 'links' },
      h('span', {}, t('no_account'), ' ', link('/register', 'register')),
      link('/forgot-password', 'forgot_password')));
}

export function registerPage(app) {
  const first = input('first_name', 'text', 'given-name');
  const last = input('last_name', 'text', 'family-name');
  const email = input('email', 'email', 'email');
  const password = input('password', 'password', 'new-password');
  const confirm = input('confirm_password', 'password', 'new-password');
  const form = h('form', { id: 'register-form', novalidate: true },
    h('div', { class: 'row' }, field(t('first_name'), first), field(t('last_name'), last)),
    field(t('email'), email), field(t('password'), password),
    h('p', { class: 'hint' }, t('password_rule')),
    field(t('confirm_password'), confirm),
    h('button', { type: 'submit', id: 'register' }, t('register')));
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    busy(form, async () => {
      try {
        const answer = await api.register({
          first_name: first.value.trim(), last_name: last.value.trim(), email: email.value.trim(),
          password: password.value, confirm_password: confirm.value,
          lang: currentLanguage()?.iso_code ?? 'en',
        });
        form.replaceChildren();
        replaceNotice(form, 'ok', answer.message);
      } catch (e) {
        replaceNotice(form, 'bad', app.errorText(e));
      }
    });
  });
  return card('register_title', form,
    h('div', { class: 'links' }, h('span', {}, t('have_account'), ' ', link('/login', 'sign_in'))));
}

// /<lang>/verify-email?token=...: completes the registration, which signs the person in.
export function verifyPage(app, token) {
  const form = h('form', { id: 'verify-form' }, h('p', {}, t('verifying')));
  if (!token) {
    replaceNotice(form, 'bad', t('link_incomplete'));
  } else {
    api.completeRegistration(token)
      .then((answer) => app.signedIn(answer.user))
      .catch((e) => { form.replaceChildren(); replaceNotice(form, 'bad', app.errorText(e)); });
  }
  return card('register_title', form,
    h('div', { class: 'links' }, link('/login', 'sign_in')));
}

export function forgotPage(app) {
  const email = input('email', 'email', 'email');
  const form = h('form', { id: 'forgot-form', novalidate: true },
    field(t('email'), email), h('button', { type: 'submit', id: 'send-reset' }, t('send_reset_link')));
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    busy(form, async () => {
      try {
        const answer = await api.forgotPassword(email.value.trim());
        replaceNotice(form, 'ok', answer.message);
      } catch (e) {
        replaceNotice(form, 'bad', app.errorText(e));
      }
    });
  });
  return card('forgot_title', form, h('div', { class: 'links' }, link('/login', 'sign_in')));
}

// /<lang>/reset-password?token=...: a new password for the account the mail went to.
export function resetPage(app, token) {
  const password = input('password', 'password', 'new-password');
  const confirm = input('confirm_password', 'password', 'new-password');
  const form = h('form', { id: 'reset-form', novalidate: true },
    field(t('new_password'), password), h('p', { class: 'hint' }, t('password_rule')),
    field(t('confirm_password'), confirm), h('button', { type: 'submit', id: 'set-password' }, t('set_password')));
  if (!token) replaceNotice(form, 'bad', t('link_incomplete'));
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    if (password.value !== confirm.value) {
      replaceNotice(form, 'bad', t('passwords_differ'));
      return;
    }
    busy(form, async () => {
      try {
        const answer = await api.resetPassword(token, password.value);
        app.go('/login', { kind: 'ok', text: answer.message });
      } catch (e) {
        replaceNotice(form, 'bad', app.errorText(e));
      }
    });
  });
  return card('reset_title', form, h('div', { class: 'links' }, link('/login', 'sign_in')));
}
