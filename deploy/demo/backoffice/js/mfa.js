// Two-step sign-in (when the server has it on): the code page after the password (or after
// Google, whose callback lands on /<lang>/mfa with the sign-in's token in a cookie), and the
// enrolment page with the QR picture and the recovery codes. `app` is the shell (main.js).
import { api } from './api.js';
import { h, field, replaceNotice, busy } from './dom.js';
import { t } from './i18n.js';

function card(titleKey, ...content) {
  return h('section', { class: 'card narrow' }, h('h1', {}, t(titleKey)), ...content);
}

// The second step: a current code, or a recovery code instead.
export function codePage(app) {
  const code = h('input', { id: 'mfa-code', name: 'code', inputmode: 'numeric', autocomplete: 'one-time-code' });
  const recovery = h('input', { id: 'mfa-recovery', name: 'recovery_code', autocomplete: 'off' });
  const recoveryField = field(t('mfa_recovery_code'), recovery);
  recoveryField.hidden = true;
  const toggle = h('button', { type: 'button', id: 'use-recovery', class: 'link' }, t('mfa_use_recovery'));
  toggle.addEventListener('click', () => {
    recoveryField.hidden = false;
    toggle.hidden = true;
    recovery.focus();
  });
  const form = h('form', { id: 'mfa-form', novalidate: true },
    h('p', {}, t('mfa_code_hint')), field(t('mfa_code'), code), recoveryField, toggle,
    h('button', { type: 'submit', id: 'mfa-continue' }, t('mfa_continue')));
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    busy(form, async () => {
      try {
        const second = recovery.value.trim() ? { recovery_code: recovery.value.trim() } : { code: code.value.trim() };
        const answer = await api.loginMfa(app.mfaToken ?? '', second);
        app.mfaToken = null;
        app.signedIn(answer.user);
      } catch (e) {
        replaceNotice(form, 'bad', app.errorText(e));
      }
    });
  });
  return card('mfa_title', form);
}

// Enrolment: the picture to scan (or the secret to type), a code to confirm it, then the
// recovery codes, shown this once.
export function enrolPage(app) {
  const form = h('form', { id: 'enrol-form', novalidate: true },
    h('p', {}, t('mfa_setup_hint')), h('button', { type: 'submit', id: 'mfa-setup' }, t('mfa_setup_start')));
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    busy(form, async () => {
      try {
        showSecret(app, form, await api.mfaSetup());
      } catch (e) {
        replaceNotice(form, 'bad', app.errorText(e));
      }
    });
  });
  return card('mfa_setup_title', form);
}

function showSecret(app, form, setup) {
  // The picture is the server's own SVG of the otpauth address; it is parsed as an image
  // document, so nothing in it runs.
  const svg = new DOMParser().parseFromString(setup.qr_svg, 'image/svg+xml').documentElement;
  const picture = h('div', { id: 'mfa-qr', class: 'qr' }, document.importNode(svg, true));
  const code = h('input', { id: 'mfa-confirm-code', name: 'code', inputmode: 'numeric', autocomplete: 'one-time-code' });
  const confirm = h('form', { id: 'confirm-form', novalidate: true },
    h('p', {}, t('mfa_scan')), picture,
    h('p', {}, t('mfa_secret'), ' ', h('code', { id: 'mfa-secret' }, setup.secret)),
    field(t('mfa_code'), code), h('button', { type: 'submit', id: 'mfa-confirm' }, t('mfa_confirm')));
  confirm.addEventListener('submit', (ev) => {
    ev.preventDefault();
    busy(confirm, async () => {
      try {
        const answer = await api.mfaConfirm(code.value.trim());
        confirm.replaceWith(h('div', { id: 'recovery' },
          h('p', {}, t('mfa_recovery_hint')),
          h('ol', { id: 'recovery-codes' }, answer.recovery_codes.map((c) => h('li', {}, h('code', {}, c)))),
          h('button', { type: 'button', id: 'mfa-done', onclick: () => app.go('/') }, t('mfa_done'))));
      } catch (e) {
        replaceNotice(confirm, 'bad', app.errorText(e));
      }
    });
  });
  form.replaceWith(confirm);
}
