// What the page's tables share: rows kept by a key across polls, the row buttons, and the arrow
// keys between them.
import { $ } from './dom.js';
import { state } from './state.js';

export function messageRow(text, columns) {
  const tr = document.createElement('tr');
  const td = document.createElement('td');
  td.colSpan = columns;
  td.className = 'muted';
  td.textContent = text;
  tr.append(td);
  return tr;
}

// `name` completes the caption for assistive technology: sixteen "Kick" say nothing. `route` is
// the command it sends: a login without that right does not see it.
export function button(caption, danger, onClick, name, route) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = caption;
  if (route) b.dataset.route = route;
  if (name) b.setAttribute('aria-label', caption + ' ' + name);
  b.tabIndex = -1;
  if (danger) b.className = 'danger';
  if (!state.live) b.setAttribute('aria-disabled', 'true');
  b.addEventListener('click', onClick);
  return b;
}

// Rows are kept by a key and only their texts change, so a button under the pointer or with the
// focus survives the next poll. A row that goes while it holds the focus hands it to the same
// button of the row after it (or before it, for the last row).
export function updateRows(body, entries, key, makeRow, fillRow, empty) {
  const focused = document.activeElement;
  const hadFocus = body.contains(focused) && focused !== body ? focused : null;
  const focusRow = hadFocus ? hadFocus.closest('tr') : null;
  const focusIndex = focusRow
    ? [...focusRow.querySelectorAll('button:not([hidden])')].indexOf(hadFocus)
    : -1;
  const oldOrder = [...body.rows];
  const known = new Map();
  for (const tr of oldOrder) {
    if (tr.dataset.key !== undefined) known.set(tr.dataset.key, tr);
  }
  const wanted = entries.map((entry) => {
    const k = key(entry);
    const tr = known.get(k) || makeRow(entry);
    tr.dataset.key = k;
    known.delete(k);
    fillRow(tr, entry);
    return tr;
  });
  const lostFocus = focusRow && known.has(focusRow.dataset.key);
  let heir = null;
  if (lostFocus) {
    const keep = new Set(wanted);
    const at = oldOrder.indexOf(focusRow);
    heir =
      oldOrder.slice(at + 1).find((tr) => keep.has(tr)) ||
      oldOrder
        .slice(0, at)
        .reverse()
        .find((tr) => keep.has(tr)) ||
      null;
  }
  if (wanted.length === 0) {
    if (!(
      body.rows.length === 1 &&
      body.rows[0].dataset.key === undefined &&
      body.rows[0].textContent === empty
    )) {
      body.replaceChildren(messageRow(empty, body.closest('table').tHead.rows[0].cells.length));
    }
  } else {
    wanted.forEach((tr, index) => {
      if (body.rows[index] !== tr) body.insertBefore(tr, body.rows[index] || null);
    });
    while (body.rows.length > wanted.length) body.lastElementChild.remove();
  }
  if (lostFocus) {
    const target = heir
      ? heir.querySelectorAll('button:not([hidden])')[focusIndex] || heir.querySelector('button')
      : body.closest('section').querySelector('h2');
    if (target) target.focus();
  }
  keepOneTabStop(body);
}

// A table's buttons are one stop of the Tab key; the arrow keys move between them (up and down
// the same button of the next player, left and right along the row), Home and End to the first
// and the last player. The stop stays on the button last used.
export function keepOneTabStop(body) {
  const buttons = [...body.querySelectorAll('button:not([hidden])')];
  if (buttons.length === 0) return;
  const stop = buttons.find((b) => b.tabIndex === 0) || buttons[0];
  for (const b of buttons) b.tabIndex = b === stop ? 0 : -1;
}

function moveAlongTable(event) {
  const from = event.target.closest('button');
  if (!from) return;
  const body = event.currentTarget;
  const rows = [...body.rows].filter((tr) => tr.querySelector('button') && !tr.hidden);
  const row = rows.indexOf(from.closest('tr'));
  if (row < 0) return;
  const inRow = [...rows[row].querySelectorAll('button:not([hidden])')];
  const col = inRow.indexOf(from);
  const at = (r, c) => {
    const bs = rows[r].querySelectorAll('button:not([hidden])');
    return bs[Math.min(c, bs.length - 1)];
  };
  const moves = {
    ArrowDown: () => at(Math.min(row + 1, rows.length - 1), col),
    ArrowUp: () => at(Math.max(row - 1, 0), col),
    ArrowRight: () => inRow[Math.min(col + 1, inRow.length - 1)],
    ArrowLeft: () => inRow[Math.max(col - 1, 0)],
    Home: () => at(0, col),
    End: () => at(rows.length - 1, col),
  };
  if (!moves[event.key]) return;
  event.preventDefault();
  const to = moves[event.key]();
  for (const b of body.querySelectorAll('button')) b.tabIndex = b === to ? 0 : -1;
  to.focus();
}

export const BUTTON_TABLES = [
  'playersBody',
  'bansBody',
  'historyBody',
  'announcementsBody',
  'allowedBody',
];

export function setUpTableKeys() {
  for (const id of BUTTON_TABLES) {
    $(id).addEventListener('keydown', moveAlongTable);
    $(id).addEventListener('focusin', (event) => {
      if (!event.target.matches('button')) return;
      for (const b of event.currentTarget.querySelectorAll('button')) {
        b.tabIndex = b === event.target ? 0 : -1;
      }
    });
  }
}
