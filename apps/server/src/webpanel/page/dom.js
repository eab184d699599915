// The page's elements by id, and what its fields hold.
export function $(id) {
  return document.getElementById(id);
}

export function val(id) {
  return $(id).value.trim();
}

export function chk(id) {
  return $(id).checked;
}

// The browser's integer and number parses; `fallback` when the text holds no number.
export function intOr(id, fallback) {
  const n = parseInt(val(id), 10);
  return Number.isNaN(n) ? fallback : n;
}

export function numOr(id, fallback) {
  const n = parseFloat(val(id));
  return Number.isFinite(n) ? n : fallback;
}
