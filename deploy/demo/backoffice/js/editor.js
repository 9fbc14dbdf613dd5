// The signed-in home: who am I (/me), the product list of a shop and language (search and
// pages), and the product text editor over /api/v1/restricted/product-description. The
// editor opens from the list, from the picker, or by a direct link /products/7?shop=1&lang=1.
//
// A save sends the validator (ETag) the editor loaded as If-Match: when someone else saved the
// product meanwhile the server refuses it (412), and the editor shows the other version beside
// the user's own, to keep one or the other. When the server keeps a history of saves, a panel
// lists who changed what and when, and restores a former version with one click.
import { api } from './api.js';
import { h, field, setFieldError, replaceNotice, busy } from './dom.js';
import { t, allLanguages, currentLanguage } from './i18n.js';

// The columns the server lets us change, in the order the form shows them.
const FIELDS = ['name', 'meta_title', 'meta_description', 'available_now', 'available_later',
  'description_short', 'description', 'usage'];
const LIST_LIMIT = 10;

// The browser's own XML parser finds which rich field the server's refusal is about.
function wellFormed(text) {
  const doc = new DOMParser().parseFromString(
    `<div xmlns="http://www.w3.org/1999/xhtml">${text}</div>`, 'application/xml');
  return doc.getElementsByTagName('parsererror').length === 0;
}

// The fields' sizes and the history's state, asked once per page load.
let fieldsInfo = null;
async function fields() {
  fieldsInfo ??= api.productFields().catch(() => ({ items: [], history: false }));
  return fieldsInfo;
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

function languageSelect(id, selected) {
  return h('select', { id, name: id },
    allLanguages().map((l) => h('option', { value: String(l.id), selected: String(l.id) === String(selected) }, l.name)));
}

function productPath(ids) {
  return `/products/${encodeURIComponent(ids.productID)}?shop=${encodeURIComponent(ids.shopID)}&lang=${encodeURIComponent(ids.langID)}`;
}

// `ids`: the product to open ({productID, shopID, langID}), or null for the demo product.
export function homePage(app, user, ids) {
  const open = ids ?? { productID: 1, shopID: 1, langID: currentLanguage()?.id ?? 1 };
  const editor = { dirty: () => false };
  app.dirty = () => editor.dirty();
  return h('div', {}, accountCard(user), listCard(app, open), editorCard(app, open, editor));
}

function listCard(app, open) {
  const shop = numberInput('list-shop', open.shopID);
  const lang = languageSelect('list-lang', open.langID);
  const q = h('input', { id: 'list-q', name: 'q', type: 'search', placeholder: t('search_hint') });
  const items = h('ul', { id: 'product-list', class: 'plist' });
  const more = h('div', { class: 'pager' });
  const form = h('form', { id: 'list-form', class: 'row', role: 'search' },
    field(t('shop_id'), shop), field(t('product_lang'), lang), field(t('search'), q),
    h('button', { type: 'submit', id: 'list-search', class: 'secondary' }, t('search')));
  // Keyset pages: `after` of each page shown so far, to go back to the first.
  const show = async (after) => {
    items.replaceChildren(h('li', {}, t('loading')));
    more.replaceChildren();
    let page;
    try {
      page = await api.productList({ shopID: shop.value, langID: lang.value, q: q.value.trim(), after, limit: LIST_LIMIT });
    } catch (e) {
      items.replaceChildren(h('li', { class: 'notice bad' }, app.errorText(e)));
      return;
    }
    const ids = (p) => ({ productID: p.productID, shopID: shop.value, langID: lang.value });
    items.replaceChildren(...(page.items.length
      ? page.items.map((p) => h('li', {},
        h('a', { href: productPath(ids(p)), 'data-link': true, class: 'product-link', id: `product-${p.productID}` },
          h('span', { class: 'pid' }, `#${p.productID}`), ' ', p.name || '—')))
      : [h('li', { class: 'hint', id: 'no-products' }, t('no_products'))]));
    if (after) more.append(h('button', { type: 'button', class: 'secondary', id: 'list-first', onclick: () => show('') }, t('first_page')));
    if (page.next !== null) more.append(h('button', { type: 'button', class: 'secondary', id: 'list-next', onclick: () => show(String(page.next)) }, t('next_page')));
  };
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    busy(form, () => show(''));
  });
  show('');
  return h('section', { class: 'card', id: 'products-list' }, h('h1', {}, t('product_list')), form, items, more);
}

function editorCard(app, open, editor) {
  const product = numberInput('product-id', open.productID);
  const shop = numberInput('shop-id', open.shopID);
  const lang = languageSelect('product-lang', open.langID);
  const texts = h('form', { id: 'product-form', novalidate: true });
  const history = h('section', { id: 'history', class: 'history', hidden: true });
  const picker = h('form', { id: 'product-picker', class: 'row' },
    field(t('product_id'), product), field(t('shop_id'), shop), field(t('product_lang'), lang),
    h('button', { type: 'submit', id: 'open-product', class: 'secondary' }, t('open')));
  const current = () => ({ productID: product.value, shopID: shop.value, langID: lang.value });
  let shown = { ...open };
  const reopen = () => {
    if (editor.dirty() && !window.confirm(t('discard_edits'))) {
      product.value = shown.productID; shop.value = shown.shopID; lang.value = String(shown.langID);
      return Promise.resolve();
    }
    shown = current();
    history.replaceChildren();
    return openProduct(app, texts, history, shown, editor);
  };
  picker.addEventListener('submit', (ev) => {
    ev.preventDefault();
    busy(picker, reopen);
  });
  // Switching the texts' language opens that language's texts, so unsaved edits would go.
  lang.addEventListener('change', () => { reopen(); });
  openProduct(app, texts, history, shown, editor);
  return h('section', { class: 'card', id: 'products' }, h('h1', {}, t('products')), picker, texts, history);
}

async function openProduct(app, form, historyPanel, ids, editor) {
  form.replaceChildren(h('p', {}, t('loading')));
  let loaded;
  let info;
  try {
    [loaded, info] = await Promise.all([api.product(ids), fields()]);
  } catch (e) {
    form.replaceChildren();
    replaceNotice(form, 'bad', app.errorText(e));
    editor.dirty = () => false;
    return;
  }
  const sizes = Object.fromEntries((info.items ?? []).map((f) => [f.name, f]));
  const state = { etag: loaded.etag, saved: {} };
  const inputs = {};
  const rows = FIELDS.map((name) => {
    state.saved[name] = loaded.data[name] ?? '';
    const id = `field-${name}`;
    const max = sizes[name]?.max_length || undefined;
    inputs[name] = sizes[name]?.xhtml ?? ['description', 'description_short', 'usage'].includes(name)
      ? h('textarea', { id, name, rows: name === 'description' ? 6 : 3, value: state.saved[name], maxlength: max })
      : h('input', { id, name, type: 'text', value: state.saved[name], maxlength: max });
    return field(t(`field_${name}`), inputs[name]);
  });
  editor.dirty = () => FIELDS.some((n) => inputs[n].value !== state.saved[n]);
  const result = h('div', { id: 'save-result', class: 'save-result', role: 'status', 'aria-live': 'polite' });
  const conflict = h('div', { id: 'conflict', class: 'conflict', hidden: true });
  form.replaceChildren(...rows, conflict,
    h('div', { class: 'save-row' }, h('button', { type: 'submit', id: 'save-product' }, t('save')), result));
  const ctx = { app, form, ids, inputs, state, result, conflict, historyPanel, info, editor };
  form.onsubmit = (ev) => {
    ev.preventDefault();
    busy(form, () => save(ctx));
  };
  await showHistory(ctx);
}

function showResult(ctx, kind, text) {
  ctx.result.className = `save-result notice ${kind}`;
  ctx.result.dataset.kind = kind;
  ctx.result.textContent = text;
}

async function save(ctx, fixed) {
  const { app, ids, inputs, state } = ctx;
  const changed = {};
  for (const [name, el] of Object.entries(inputs)) {
    setFieldError(el, '');
    if (el.value !== state.saved[name]) changed[name] = el.value;
  }
  showResult(ctx, 'pending', '');
  try {
    const answer = await api.saveProduct(ids, changed, state.etag);
    state.etag = answer.etag ?? state.etag;
    Object.assign(state.saved, changed);
    ctx.conflict.hidden = true;
    showResult(ctx, 'ok', answer.data.message);
    await showHistory(ctx);
  } catch (e) {
    const text = app.errorText(e);
    if (e.status === 412 && !fixed) {
      await showConflict(ctx, text);
      return;
    }
    if (e.field && inputs[e.field]) {
      setFieldError(inputs[e.field], text);
      inputs[e.field].focus();
      showResult(ctx, 'bad', text);
      return;
    }
    const culprits = Object.keys(changed).filter((n) => ctx.inputs[n].tagName === 'TEXTAREA' && !wellFormed(changed[n]));
    culprits.forEach((n) => setFieldError(inputs[n], text));
    showResult(ctx, 'bad', text);
    if (culprits.length) inputs[culprits[0]].focus();
  }
}

// Someone else saved since the editor loaded: their version beside the user's, field by field,
// and the choice of which to keep.
async function showConflict(ctx, text) {
  const { app, ids, inputs, conflict } = ctx;
  let theirs;
  try {
    theirs = await api.product(ids);
  } catch (e) {
    showResult(ctx, 'bad', app.errorText(e));
    return;
  }
  const differing = FIELDS.filter((n) => (theirs.data[n] ?? '') !== inputs[n].value);
  conflict.replaceChildren(
    h('p', { class: 'notice bad', id: 'conflict-message', role: 'alert' }, text),
    h('div', { class: 'versions' }, ...differing.map((n) => h('div', { class: 'version', 'data-field': n },
      h('span', { class: 'vname' }, t(`field_${n}`)),
      h('div', {}, h('span', { class: 'hint' }, t('yours')), h('pre', { class: 'mine' }, inputs[n].value)),
      h('div', {}, h('span', { class: 'hint' }, t('theirs')), h('pre', { class: 'theirs', id: `theirs-${n}` }, theirs.data[n] ?? ''))))),
    h('div', { class: 'save-row' },
      h('button', { type: 'button', id: 'keep-mine', onclick: () => choose(ctx, theirs, false) }, t('keep_mine')),
      h('button', { type: 'button', id: 'take-theirs', class: 'secondary', onclick: () => choose(ctx, theirs, true) }, t('take_theirs'))));
  conflict.hidden = false;
  showResult(ctx, 'bad', text);
  conflict.scrollIntoView({ block: 'nearest' });
  await showHistory(ctx);
}

async function choose(ctx, theirs, takeTheirs) {
  const { inputs, state } = ctx;
  state.etag = theirs.etag;
  for (const n of FIELDS) {
    state.saved[n] = theirs.data[n] ?? '';
    if (takeTheirs) inputs[n].value = state.saved[n];
  }
  ctx.conflict.hidden = true;
  if (takeTheirs) {
    showResult(ctx, 'ok', '');
    return;
  }
  await busy(ctx.form, () => save(ctx, true));
}

function shortDate(iso) {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString(currentLanguage()?.lang_code ?? undefined);
}

// The history panel: each save with who, when and what it changed (the value before it and
// after it), newest first, each with a restore button.
async function showHistory(ctx) {
  const { app, ids, state, historyPanel, info } = ctx;
  if (!info.history) return;
  let items;
  try {
    items = (await api.productHistory(ids)).items ?? [];
  } catch (e) {
    historyPanel.hidden = false;
    historyPanel.replaceChildren(h('p', { class: 'notice bad' }, app.errorText(e)));
    return;
  }
  // The value a save left: the former value of the next newer save that changed the field, or
  // the value as saved now.
  const after = (i, n) => {
    for (let j = i - 1; j >= 0; j--) if (n in items[j].before) return items[j].before[n];
    return state.saved[n];
  };
  historyPanel.hidden = false;
  historyPanel.replaceChildren(h('h2', {}, t('history')),
    items.length ? h('ol', { class: 'revisions', id: 'revisions' }, ...items.map((r, i) => h('li', { class: 'revision', 'data-revision': String(r.revision) },
      h('div', { class: 'who' }, h('strong', {}, r.email || t('unknown_account')), ' · ', h('time', { datetime: r.saved_at }, shortDate(r.saved_at))),
      h('ul', { class: 'changes' }, ...Object.keys(r.before).map((n) => h('li', {},
        h('span', { class: 'vname' }, t(`field_${n}`)), ': ',
        h('del', {}, r.before[n]), ' → ', h('ins', {}, after(i, n))))),
      h('button', { type: 'button', class: 'secondary restore', onclick: () => busy(ctx.form, () => restore(ctx, r.revision)) }, t('restore')))))
      : h('p', { class: 'hint' }, t('no_history')));
}

async function restore(ctx, revision) {
  const { app, ids, inputs, state } = ctx;
  if (ctx.editor.dirty() && !window.confirm(t('discard_edits'))) return;
  try {
    const answer = await api.restoreProduct(ids, revision, state.etag);
    const now = await api.product(ids);
    state.etag = now.etag;
    for (const n of FIELDS) {
      state.saved[n] = now.data[n] ?? '';
      inputs[n].value = state.saved[n];
    }
    showResult(ctx, 'ok', answer.data.message);
    await showHistory(ctx);
  } catch (e) {
    if (e.status === 412) {
      await showConflict(ctx, app.errorText(e));
      return;
    }
    showResult(ctx, 'bad', app.errorText(e));
  }
}
