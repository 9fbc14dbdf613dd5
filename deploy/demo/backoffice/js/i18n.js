// Languages and the back office's own labels, both from the server: the active languages
// from /api/v1/langs, the labels from /api/v1/translations (scope Frontend; components
// backoffice and common). The chosen language is kept in the lang_id cookie, which the
// server also reads, so its own messages come in the same language.
import { api } from './api.js';

let languages = [];
let current = null;
let labels = {};

export function allLanguages() { return languages; }
export function currentLanguage() { return current; }

// The label for `key`; the key itself while no text is known for it.
export function t(key) {
  return labels.backoffice?.[key] ?? labels.common?.[key] ?? key;
}

function cookieLangID() {
  const m = document.cookie.match(/(?:^|;\s*)lang_id=(\d+)/);
  return m ? Number(m[1]) : 0;
}

// `isoCode` (from the address, as in /pl/verify-email) wins over the cookie, which wins over
// the default language.
export async function initLanguages(isoCode) {
  try {
    languages = (await api.languages()).items ?? [];
  } catch {
    languages = [];
  }
  const byCode = languages.find((l) => l.iso_code === isoCode);
  const byCookie = languages.find((l) => l.id === cookieLangID());
  const fallback = languages.find((l) => l.is_default) ?? languages[0] ?? null;
  await useLanguage(byCode ?? byCookie ?? fallback);
}

export async function useLanguage(language) {
  current = language;
  labels = {};
  if (!language) return;
  document.cookie = `lang_id=${language.id}; path=/; max-age=31536000; SameSite=Lax`;
  document.documentElement.lang = language.iso_code;
  try {
    const items = (await api.translations(language.id)).items ?? {};
    labels = items[String(language.id)]?.Frontend ?? {};
  } catch {
    labels = {};  // keys stand in for the texts
  }
}
