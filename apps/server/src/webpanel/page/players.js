// The players table and the ban list, with what a moderator does from them: a private line, a
// warning, a kick, a ban and its lifting.
import { post } from './api.js';
import { showAllowed } from './controls.js';
import { ask, toast } from './dialogs.js';
import { $, chk, val } from './dom.js';
import { addressOnly, clock, duration, hex, minutesText, vec } from './format.js';
import { state } from './state.js';
import { button, messageRow, updateRows } from './tables.js';

// The server takes in a ban at its next periodic run: the list is read with the next few polls.
export const BANS_AFTER_CHANGE = 4;

function findPlayer(id) {
  return state.lastReport && state.lastReport.players.find((q) => q.id === id);
}

function playerLabel(id) {
  const p = findPlayer(id);
  return p ? '#' + id + ' „' + p.name + '”' : '#' + id;
}

async function kickPlayer(id) {
  const answer = await ask('Wyrzucić gracza ' + playerLabel(id) + '?', {
    reason: true,
    confirm: 'Wyrzuć',
  });
  if (!answer) return;
  const body = { target_id: id };
  if (answer.reason) body.reason = answer.reason;
  post('/api/kick', body);
}

// The longest ban this login may set, in minutes; null when it has no limit.
export function banLimit() {
  return state.rights && Number.isInteger(state.rights.ban_minutes_max)
    ? state.rights.ban_minutes_max
    : null;
}

// A server without its records keeps bans in memory: they end with their minutes or when it
// restarts. One with records keeps them across restarts, and a ban without minutes for good.
// A login with a ban limit has no ban without minutes and none longer than its limit: the
// field refuses them before anything is sent.
export function banDetail(ip) {
  const most = banLimit();
  $('confirmMinutesLabel').textContent = most
    ? 'Minuty (od 1 do ' + most + ', najwyżej ' + minutesText(most) + ')'
    : state.storeApi
      ? 'Minuty (puste = na stałe)'
      : 'Minuty (puste = do restartu serwera)';
  return (minutes) => {
    if (most) {
      const fits = Number.isInteger(minutes) && minutes >= 1 && minutes <= most;
      $('confirmMinutes').setCustomValidity(fits ? '' : 'Podaj od 1 do ' + most + ' minut.');
      if (!fits) {
        return (
          'Twoja rola banuje najwyżej na ' +
          minutesText(most) +
          ' (' +
          most +
          ' min) i nie na stałe: podaj minuty od 1 do ' +
          most +
          '.'
        );
      }
    }
    if (Number.isInteger(minutes) && minutes > 0) {
      return (
        'Adres ' +
        ip +
        ' nie wejdzie przez ' +
        minutes +
        ' min, do ' +
        clock(Date.now() + minutes * 60000) +
        (state.storeApi ? '.' : ' (restart serwera kończy ban wcześniej).')
      );
    }
    return state.storeApi
      ? 'Bez minut: ban na stałe, adres ' + ip + ' nie wejdzie, dopóki nie zostanie odbanowany.'
      : 'Bez minut: adres ' + ip + ' nie wejdzie aż do restartu serwera.';
  };
}

async function banPlayer(id) {
  const p = findPlayer(id);
  const ip = p ? addressOnly(p.addr) : '';
  const answer = await ask(
    'Zbanować gracza ' + playerLabel(id) + (ip ? ' (' + ip + ')' : '') + '?',
    {
      reason: true,
      minutes: true,
      confirm: 'Zbanuj',
      detail: banDetail(ip || 'gracza'),
      minutesMax: banLimit(),
    },
  );
  if (!answer) return;
  const body = { target_id: id };
  if (Number.isInteger(answer.minutes)) body.minutes = answer.minutes;
  if (answer.reason) body.reason = answer.reason;
  state.bansDue = BANS_AFTER_CHANGE;
  post('/api/ban', body);
}

export function unban(ip) {
  state.bansDue = BANS_AFTER_CHANGE;
  post('/api/unban', { ip: ip });
}

const PLAYER_COLUMNS = [
  'ID',
  'Nick',
  'IP',
  'Pakiety',
  'Pozycja',
  'Prędkość',
  'Hdg',
  'HP',
  'Ped',
  'Veh',
  'Broń',
  'Seat',
  'Move',
  'VehFlags',
  'Pakiety/s',
  'Połączony',
];
const HASH_COLUMNS = new Set([8, 9, 10]);

function playerRow(id) {
  const tr = document.createElement('tr');
  tr.dataset.id = String(id);
  PLAYER_COLUMNS.forEach((label, i) => {
    const td = document.createElement('td');
    td.dataset.label = label;
    if (HASH_COLUMNS.has(i)) td.className = 'hash';
    tr.append(td);
  });
  const actions = document.createElement('div');
  actions.className = 'actions';
  const who = () => playerLabel(id);
  const heal = button(
    'Heal',
    false,
    () => post('/api/action', { target_id: id, action: 'heal' }),
    null,
    '/api/action',
  );
  const car = button(
    'Auto',
    false,
    () => post('/api/action', { target_id: id, action: 'car:adder' }),
    null,
    '/api/action',
  );
  const copy = button('Kopiuj IP', false, () => copyAddress(id));
  const message = button('Wiadomość', false, () => messagePlayer(id), null, '/api/chat');
  const warn = button('Ostrzeż', false, () => warnPlayer(id), null, '/api/warn');
  const kick = button('Kick', true, () => kickPlayer(id), null, '/api/kick');
  const ban = button('Ban', true, () => banPlayer(id), null, '/api/ban');
  message.classList.add('needs-store');
  warn.classList.add('needs-store');
  const all = [heal, car, copy, message, warn, kick, ban];
  showAllowed(all);
  tr.nameButtons = () => {
    for (const b of all) b.setAttribute('aria-label', b.textContent + ' ' + who());
  };
  actions.append(...all);
  const cell = document.createElement('td');
  cell.className = 'actions-cell';
  cell.dataset.label = 'Akcje';
  cell.append(actions);
  tr.append(cell);
  return tr;
}

function fillPlayerRow(tr, p) {
  const texts = [
    '#' + p.id,
    p.name,
    p.addr,
    p.rx_packets,
    vec(p.pos),
    vec(p.vel),
    Math.round(p.heading) + '°',
    p.hp,
    p.ped_hash,
    p.veh_hash,
    p.weapon_hash,
    p.seat,
    hex(p.move_state),
    hex(p.veh_flags),
    Number(p.rx_rate ?? 0).toFixed(1),
    duration(p.connected_secs),
  ];
  texts.forEach((text, i) => {
    const td = tr.cells[i];
    if (td.textContent !== String(text)) td.textContent = String(text);
  });
  tr.nameButtons();
}

// The search box narrows the table to the players whose number, nick or address holds the text.
// "#3" is the number alone.
function matchesSearch(p, text) {
  if (!text) return true;
  if (text.startsWith('#')) return String(p.id) === text.slice(1);
  const t = text.toLowerCase();
  return String(p.id) === t || p.name.toLowerCase().includes(t) || p.addr.toLowerCase().includes(t);
}

export function showPlayers(players) {
  const sorted = players.slice().sort((a, b) => a.id - b.id);
  updateRows(
    $('playersBody'),
    sorted,
    (p) => String(p.id),
    (p) => playerRow(p.id),
    fillPlayerRow,
    'Brak graczy',
  );
  const text = val('playerSearch');
  let shown = 0;
  for (const tr of $('playersBody').rows) {
    if (tr.dataset.key === undefined) continue;
    const p = sorted.find((q) => String(q.id) === tr.dataset.key);
    tr.hidden = !matchesSearch(p, text);
    if (!tr.hidden) shown++;
  }
  $('searchCount').textContent = text ? 'Pasuje: ' + shown + ' z ' + sorted.length : '';
}

// The address goes to the clipboard; where the browser refuses, the toast shows it to copy by hand.
async function copyAddress(id) {
  const p = findPlayer(id);
  if (!p) return;
  try {
    await navigator.clipboard.writeText(p.addr);
    toast('Skopiowano adres ' + p.addr);
  } catch {
    toast('Adres (skopiuj ręcznie): ' + p.addr);
  }
}

// A line for this player alone, and a warning the player is told and the server keeps.
async function messagePlayer(id) {
  const answer = await ask('Wiadomość tylko do gracza ' + playerLabel(id) + ':', {
    reason: true,
    reasonLabel: 'Treść (zobaczy ją tylko ten gracz)',
    confirm: 'Wyślij',
  });
  if (!answer || !answer.reason) return;
  post('/api/chat', { text: answer.reason, target_id: id });
}

async function warnPlayer(id) {
  const answer = await ask(
    'Ostrzec gracza ' +
      playerLabel(id) +
      '? Zobaczy „Ostrzeżenie: …”, a serwer zapisze ostrzeżenie.',
    { reason: true, reasonLabel: 'Powód ostrzeżenia', confirm: 'Ostrzeż' },
  );
  if (!answer || !answer.reason) return;
  post('/api/warn', { target_id: id, reason: answer.reason });
}

const BAN_COLUMNS = ['IP', 'Nick', 'Powód', 'Wygasa'];

function banRow(ban) {
  const tr = document.createElement('tr');
  tr.dataset.ip = ban.ip;
  for (const label of BAN_COLUMNS) {
    const td = document.createElement('td');
    td.dataset.label = label;
    tr.append(td);
  }
  const cell = document.createElement('td');
  cell.className = 'actions-cell';
  const lift = button('Odbanuj', false, () => unban(ban.ip), ban.ip, '/api/unban');
  showAllowed([lift]);
  cell.append(lift);
  tr.append(cell);
  return tr;
}

function fillBanRow(tr, ban) {
  const ends =
    ban.expires_in_secs === null
      ? state.storeApi
        ? 'na stałe'
        : 'do restartu'
      : 'za ' +
        duration(ban.expires_in_secs) +
        ' (' +
        clock(Date.now() + ban.expires_in_secs * 1000) +
        ')';
  [ban.ip, ban.name, ban.reason || '—', ends].forEach((text, i) => {
    if (tr.cells[i].textContent !== text) tr.cells[i].textContent = text;
  });
}

export function showBans(bans) {
  updateRows($('bansBody'), bans, (ban) => ban.ip, banRow, fillBanRow, 'Brak banów');
}

// Without the right token nothing of the server may show.
export function clearPlayers(reason) {
  $('playersBody').replaceChildren(messageRow(reason, PLAYER_COLUMNS.length + 1));
  $('bansBody').replaceChildren(messageRow(reason, BAN_COLUMNS.length + 1));
}

export function setUpPlayersTable() {
  $('playerSearch').addEventListener('input', () => {
    if (state.lastReport) showPlayers(state.lastReport.players);
  });
  $('showHashes').addEventListener('change', () => {
    $('playersTable').classList.toggle('hide-hashes', !chk('showHashes'));
  });
}
