// The operator's two lists: the announcements the server sends at their intervals, and the
// addresses a private server admits. Read with every few polls and after each change; a viewer
// sees both, an admin also changes them.
import { currentToken, fetchJson, post } from './api.js';
import { showAllowed } from './controls.js';
import { ask } from './dialogs.js';
import { $, chk, val } from './dom.js';
import {
  ANNOUNCEMENT_MINUTES_LEAST,
  ANNOUNCEMENT_MINUTES_MOST,
  TEXT_BYTES_MOST,
} from './refusals.js';
import { state } from './state.js';
import { button, messageRow, updateRows } from './tables.js';

// Polls between two reads of the lists while nothing changes them from this page.
const LISTS_EVERY = 5;
const ANNOUNCEMENT_COLUMNS = ['Tekst', 'Co ile', 'Stan', 'Zmienił'];
const ALLOWED_COLUMNS = ['IP', 'Nick', 'Dodał'];
// Nick notes are at most a player name's bytes.
const NAME_BYTES_MOST = 32;

function every(minutes) {
  return minutes === 1 ? 'co minutę' : 'co ' + minutes + ' min';
}

function announcementRow(a) {
  const tr = document.createElement('tr');
  for (const label of ANNOUNCEMENT_COLUMNS) {
    const td = document.createElement('td');
    td.dataset.label = label;
    tr.append(td);
  }
  const cell = document.createElement('td');
  cell.className = 'actions-cell';
  const actions = document.createElement('div');
  actions.className = 'actions';
  const toggle = button(
    '',
    false,
    () => change('/api/announcements/update', { id: a.id, enabled: tr.dataset.enabled !== 'true' }),
    '',
    '/api/announcements/update',
  );
  toggle.classList.add('toggle');
  const remove = button(
    'Usuń',
    true,
    () => removeAnnouncement(a.id, tr.cells[0].textContent),
    '',
    '/api/announcements/remove',
  );
  actions.append(toggle, remove);
  showAllowed(actions.children);
  cell.append(actions);
  tr.append(cell);
  return tr;
}

function fillAnnouncementRow(tr, a) {
  [a.text, every(a.interval_minutes), a.enabled ? 'włączone' : 'wyłączone', a.by].forEach(
    (text, i) => {
      if (tr.cells[i].textContent !== text) tr.cells[i].textContent = text;
    },
  );
  tr.dataset.enabled = String(a.enabled);
  const [toggle, remove] = tr.querySelectorAll('button');
  toggle.textContent = a.enabled ? 'Wyłącz' : 'Włącz';
  toggle.setAttribute('aria-label', toggle.textContent + ' „' + a.text + '”');
  remove.setAttribute('aria-label', 'Usuń „' + a.text + '”');
}

async function removeAnnouncement(id, text) {
  const sure = await ask('Usunąć ogłoszenie „' + text + '”?', { confirm: 'Usuń ogłoszenie' });
  if (sure) change('/api/announcements/remove', { id });
}

function allowedRow(p) {
  const tr = document.createElement('tr');
  for (const label of ALLOWED_COLUMNS) {
    const td = document.createElement('td');
    td.dataset.label = label;
    tr.append(td);
  }
  const cell = document.createElement('td');
  cell.className = 'actions-cell';
  const remove = button('Usuń', true, () => removeAllowed(p.ip), p.ip, '/api/allowed/remove');
  showAllowed([remove]);
  cell.append(remove);
  tr.append(cell);
  return tr;
}

function fillAllowedRow(tr, p) {
  [p.ip, p.name || '—', p.by].forEach((text, i) => {
    if (tr.cells[i].textContent !== text) tr.cells[i].textContent = text;
  });
}

async function removeAllowed(ip) {
  const sure = await ask('Usunąć ' + ip + ' z listy dozwolonych graczy?', {
    confirm: 'Usuń z listy',
  });
  if (sure) change('/api/allowed/remove', { ip });
}

export function showAnnouncements(announcements) {
  updateRows(
    $('announcementsBody'),
    announcements,
    (a) => String(a.id),
    announcementRow,
    fillAnnouncementRow,
    'Brak ogłoszeń',
  );
}

export function showAllowedPlayers(report) {
  $('privateState').textContent = report.private
    ? 'Serwer prywatny (DARTEM_PRIVATE=1): wchodzą tylko adresy z listy.'
    : 'Serwer otwarty: lista działa dopiero z DARTEM_PRIVATE=1.';
  updateRows(
    $('allowedBody'),
    report.players,
    (p) => p.ip,
    allowedRow,
    fillAllowedRow,
    'Brak dozwolonych graczy',
  );
}

// Both lists with this poll when they are due; a failed read leaves what is shown, and the poll
// itself says whether the server answers.
export async function refreshLists(token) {
  if (state.listsDue <= 0 && state.listsPolls++ % LISTS_EVERY !== 0) return;
  try {
    const announcements = await fetchJson('/api/announcements', token);
    const allowed = await fetchJson('/api/allowed', token);
    if (token !== currentToken()) return;
    if (announcements.data) showAnnouncements(announcements.data.announcements);
    if (allowed.data) showAllowedPlayers(allowed.data);
    if (state.listsDue > 0) state.listsDue--;
  } catch {
    // shown as it was; the next due poll reads again
  }
}

export function clearLists(reason) {
  $('announcementsBody').replaceChildren(messageRow(reason, ANNOUNCEMENT_COLUMNS.length + 1));
  $('allowedBody').replaceChildren(messageRow(reason, ALLOWED_COLUMNS.length + 1));
  $('privateState').textContent = '';
}

// A change, and the next polls read the lists again whatever the answer: the poll the command
// sets off is still waiting for its report when this returns.
async function change(path, body) {
  const res = await post(path, body);
  state.listsDue = 2;
  return res !== null && res.ok;
}

export function setUpLists() {
  $('announceText').maxLength = TEXT_BYTES_MOST;
  $('announceMinutes').min = String(ANNOUNCEMENT_MINUTES_LEAST);
  $('announceMinutes').max = String(ANNOUNCEMENT_MINUTES_MOST);
  $('allowName').maxLength = NAME_BYTES_MOST;
  $('announceForm').addEventListener('submit', async (event) => {
    event.preventDefault();
    const added = await change('/api/announcements', {
      text: val('announceText'),
      interval_minutes: parseInt(val('announceMinutes'), 10),
      enabled: chk('announceEnabled'),
    });
    if (added) $('announceText').value = '';
  });
  $('allowForm').addEventListener('submit', async (event) => {
    event.preventDefault();
    const body = { ip: val('allowIp') };
    if (val('allowName')) body.name = val('allowName');
    if (await change('/api/allowed', body)) {
      $('allowIp').value = '';
      $('allowName').value = '';
    }
  });
}
