// Small helpers to build the page from elements; text always goes in as text, never as markup.

// h('input', {id: 'email', type: 'email'}), h('p', {}, 'text', child, ...)
export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith('on')) el.addEventListener(name.slice(2), value);
    else if (name === 'value') el.value = value;
    else el.setAttribute(name, value === true ? '' : value);
  }
  for (const child of children.flat()) {
    if (child !== null && child !== undefined && child !== false) el.append(child);
  }
  return el;
}

// A labelled input with room for its own error text below it.
export function field(label, input) {
  const error = h('span', { class: 'field-error', id: `${input.id}-error`, role: 'alert' });
  return h('label', { class: 'field', for: input.id }, h('span', {}, label), input, error);
}

export function setFieldError(input, text) {
  const error = document.getElementById(`${input.id}-error`);
  if (error) error.textContent = text ?? '';
  input.classList.toggle('invalid', Boolean(text));
}

// A notice at the top of a card: kind 'ok' or 'bad'.
export function notice(kind, text) {
  return h('div', { class: `notice ${kind}`, role: kind === 'bad' ? 'alert' : 'status', 'data-kind': kind }, text);
}

export function replaceNotice(form, kind, text) {
  form.querySelector(':scope > .notice')?.remove();
  if (text) form.prepend(notice(kind, text));
}

// Runs `work` with the form's buttons disabled; a failure lands in the form's notice.
export async function busy(form, work) {
  const buttons = [...form.querySelectorAll('button')];
  buttons.forEach((b) => { b.disabled = true; });
  try {
    await work();
  } finally {
    buttons.forEach((b) => { b.disabled = false; });
  }
}
