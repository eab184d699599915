// The players' history from the server's records: a search by nick or address, and a note or a
// ban by address for a player found there (who may have left long ago).
import { authHeaders, post } from './api.js';
import { setControls, showAllowed } from './controls.js';
import { ask } from './dialogs.js';
import { $, val } from './dom.js';
import { clock, duration } from './format.js';
import { banDetail, banLimit, BANS_AFTER_CHANGE } from './players.js';
import { state } from './state.js';
import { button, keepOneTabStop, messageRow } from './tables.js';

function historyRow(p) {
  const tr = document.createElement('tr');
  const notes = Array.isArray(p.notes)
    ? p.notes.map((n) => (typeof n === 'string' ? n : n.text)).join('; ')
    : String(p.notes ?? 0);
  [
    ['Nick', p.name],
    ['IP', p.ip],
    ['Pierwszy raz', p.first_seen ? clock(Date.parse(p.first_seen)) : '—'],
    ['Ostatnio', p.last_seen ? clock(Date.parse(p.last_seen)) : '—'],
    ['Sesje', String(p.sessions ?? 0)],
    ['Czas gry', duration(p.play_secs)],
    ['Ostrzeżenia', String(p.warnings ?? 0)],
    ['Notatki', notes || '—'],
    ['Ban', p.banned ? 'tak' : 'nie'],
  ].forEach(([label, text]) => {
    const td = document.createElement('td');
    td.dataset.label = label;
    td.textContent = text;
    tr.append(td);
  });
  const cell = document.createElement('td');
  cell.className = 'actions-cell';
  const actions = document.createElement('div');
  actions.className = 'actions';
  actions.append(
    button(
      'Notatka',
      false,
      () => notePlayer(p.ip, p.name),
      p.ip + ' „' + p.name + '”',
      '/api/note',
    ),
  );
  if (!p.banned) {
    actions.append(
      button(
        'Zbanuj adres',
        true,
        () => banAddress(p.ip, p.name),
        p.ip + ' „' + p.name + '”',
        '/api/ban',
      ),
    );
  }
  showAllowed(actions.children);
  cell.append(actions);
  tr.append(cell);
  return tr;
}

async function searchHistory() {
  const q = val('historyQuery');
  try {
    const res = await fetch('/api/players?q=' + encodeURIComponent(q), {
      headers: authHeaders(),
      cache: 'no-store',
    });
    if (res.status === 404) {
      $('historyState').textContent =
        'Ten serwer nie prowadzi historii graczy (brak /api/players).';
      return;
    }
    if (!res.ok) {
      $('historyState').textContent = 'Błąd: ' + res.status;
      return;
    }
    const players = (await res.json()).players;
    const body = $('historyBody');
    body.replaceChildren(
      ...(players.length ? players.map(historyRow) : [messageRow('Brak wyników', 10)]),
    );
    keepOneTabStop(body);
    if (!state.live) setControls(false);
    $('historyState').textContent =
      'Znaleziono: ' + players.length + (q ? ' dla „' + q + '”' : '') + '.';
  } catch {
    $('historyState').textContent = 'Błąd: brak połączenia z serwerem';
  }
}

async function notePlayer(ip, name) {
  const answer = await ask('Notatka o graczu „' + name + '” (' + ip + '):', {
    reason: true,
    reasonLabel: 'Treść notatki (gracz jej nie zobaczy)',
    confirm: 'Zapisz',
  });
  if (!answer || !answer.reason) return;
  await post('/api/note', { name: name, ip: ip, text: answer.reason });
  searchHistory();
}

// A player who has left is banned by address.
async function banAddress(ip, name) {
  const answer = await ask('Zbanować adres ' + ip + ' (gracz „' + name + '”)?', {
    reason: true,
    minutes: true,
    confirm: 'Zbanuj',
    detail: banDetail(ip),
    minutesMax: banLimit(),
  });
  if (!answer) return;
  const body = { ip: ip };
  if (Number.isInteger(answer.minutes)) body.minutes = answer.minutes;
  if (answer.reason) body.reason = answer.reason;
  state.bansDue = BANS_AFTER_CHANGE;
  await post('/api/ban', body);
  searchHistory();
}

export function clearHistory(reason) {
  $('historyBody').replaceChildren(messageRow(reason, 10));
}

export function setUpHistory() {
  $('historyForm').addEventListener('submit', (event) => {
    event.preventDefault();
    searchHistory();
  });
}
