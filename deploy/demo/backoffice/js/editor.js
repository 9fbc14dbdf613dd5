// The signed-in home: who am I (/me) and the product text editor over
// /api/v1/restricted/product-description. Any signed-in account may edit product texts.
import { api } from './api.js';
import { h, field, setFieldError, replaceNotice, busy } from './dom.js';
import { t, allLanguages, currentLanguage } from './i18n.js';

// The columns the server lets us change, in its order; the rich ones must be well-formed XHTML.
const FIELDS = ['name', 'meta_title', 'meta_description', 'available_now', 'available_later',
  'description_short', 'description', 'usage'];
const RICH = new Set(['description', 'description_short', 'usage']);

// The browser's own XML parser finds which rich field the server's refusal is about.
function wellFormed(text) {
  const doc = new DOMParser().parseFromString(
    `<div xmlns="http://www.w3.org/1999/xhtml">${text}</div>`, 'application/xml');
  return doc.getElementsByTagName('parsererror').length === 0;
}

function accountCard(user) {
  const name = [user.first_name, user.last_name].filter(Boolean).join(' ');
  return h('section', { class: 'card', id: 'account' },
    h('h1', {}, t('account')),
    h('dl', { class: 'who' },
      h('dt', {}, t('signed_in_as')), h('dd', { id: 'me-name' }, name || user.email),
      h('dt', {}, t('email')), h('dd', { id: 'me-email' }, user.email),
      h('dt', {}, t('role')), h('dd', { id: 'me-role' }, user.role)));
}

function numberInput(id, value) {
  return h('input', { id, name: id, type: 'number', min: '1', step: '1', value: String(value) });
}

export function homePage(app, user) {
  const product = numberInput('product-id', 1);
  const shop = numberInput('shop-id', 1);
  const lang = h('select', { id: 'product-lang', name: 'product-lang' },
    allLanguages().map((l) => h('option', { value: String(l.id), selected: l.id === currentLanguage()?.id }, l.name)));
  const texts = h('form', { id: 'product-form', novalidate: true });
  const picker = h('form', { id: 'product-picker', class: 'row' },
    field(t('product_id'), product), field(t('shop_id'), shop), field(t('product_lang'), lang),
    h('button', { type: 'submit', id: 'open-product', class: 'secondary' }, t('open')));
  picker.addEventListener('submit', (ev) => {
    ev.preventDefault();
    busy(picker, () => openProduct(app, texts, { productID: product.value, shopID: shop.value, langID: lang.value }));
  });
  openProduct(app, texts, { productID: product.value, shopID: shop.value, langID: lang.value });
  return h('div', {}, accountCard(user),
    h('section', { class: 'card', id: 'products' }, h('h1', {}, t('products')), picker, texts));
}

async function openProduct(app, form, ids) {
  form.replaceChildren(h('p', {}, t('loading')));
  let record;
  try {
    record = await api.product(ids);
  } catch (e) {
    form.replaceChildren();
    replaceNotice(form, 'bad', app.errorText(e));
    return;
  }
  const saved = {};
  const inputs = {};
  const rows = FIELDS.map((name) => {
    saved[name] = record[name] ?? '';
    const id = `field-${name}`;
    inputs[name] = RICH.has(name)
      ? h('textarea', { id, name, rows: name === 'description' ? 6 : 3, value: saved[name] })
      : h('input', { id, name, type: 'text', value: saved[name] });
    return field(t(`field_${name}`), inputs[name]);
  });
  form.replaceChildren(...rows, h('button', { type: 'submit', id: 'save-product' }, t('save')));
  form.onsubmit = (ev) => {
    ev.preventDefault();
    busy(form, () => save(app, form, ids, inputs, saved));
  };
}

async function save(app, form, ids, inputs, saved) {
  const changed = {};
  for (const [name, el] of Object.entries(inputs)) {
    setFieldError(el, '');
    if (el.value !== saved[name]) changed[name] = el.value;
  }
  try {
    const answer = await api.saveProduct(ids, changed);
    Object.assign(saved, changed);
    replaceNotice(form, 'ok', answer.message);
  } catch (e) {
    const text = app.errorText(e);
    const culprits = Object.keys(changed).filter((n) => RICH.has(n) && !wellFormed(changed[n]));
    culprits.forEach((n) => setFieldError(inputs[n], text));
    replaceNotice(form, 'bad', culprits.length ? '' : text);
    if (culprits.length) inputs[culprits[0]].focus();
  }
}
