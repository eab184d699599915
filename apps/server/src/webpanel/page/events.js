// The server's memory (its records): the chat and the events as they come, and the audit trail
// of commands. A server without them answers 404 there; the page then says so and leaves out what
// needs them (a private line or a warning sent to such a server would reach nobody or everybody).
import { authHeaders } from './api.js';
import { $, chk, val } from './dom.js';
import { clock } from './format.js';
import { showAllowed } from './controls.js';
import { state } from './state.js';
import { keepOneTabStop, messageRow } from './tables.js';

let eventsNext = 0;
let eventsAt = 0;
let auditNext = 0;
let auditAt = 0;
const EVENTS_MS = 1000;
const AUDIT_MS = 3000;
const EVENT_ROWS_KEPT = 1000;

const EVENT_KINDS = {
  chat: ['Czat', 'evChat', 'chat'],
  join: ['Wejście', 'evPresence', 'presence'],
  leave: ['Wyjście', 'evPresence', 'presence'],
  timeout: ['Time-out', 'evPresence', 'presence'],
  kick: ['Kick', 'evModeration', 'moderation'],
  ban: ['Ban', 'evModeration', 'moderation'],
  unban: ['Odbanowanie', 'evModeration', 'moderation'],
  warn: ['Ostrzeżenie', 'evModeration', 'moderation'],
  world: ['Świat', 'evServer', 'server'],
  start: ['Start serwera', 'evServer', 'server'],
  stop: ['Zatrzymanie serwera', 'evServer', 'server'],
  crash: ['Awaria serwera', 'evServer', 'server'],
};

function setStoreApi(present) {
  if (state.storeApi === present) return;
  state.storeApi = present;
  showAllowed(document.querySelectorAll('.needs-store'));
  keepOneTabStop($('playersBody'));
}

function eventText(e) {
  const who = e.player_id ? '#' + e.player_id + ' ' + e.name : e.name;
  const where = e.ip ? ' (' + e.ip + ')' : '';
  return (who ? who + where : where.trim()) + (e.text ? (who || where ? ': ' : '') + e.text : '');
}

function eventShown(li) {
  const kind = EVENT_KINDS[li.dataset.kind];
  if (kind && !chk(kind[1])) return false;
  const filter = val('eventFilter').toLowerCase();
  return !filter || li.textContent.toLowerCase().includes(filter);
}

function addEvents(events) {
  const list = $('eventsList');
  const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  for (const e of events) {
    const li = document.createElement('li');
    const kind = EVENT_KINDS[e.kind] || [e.kind, null, 'server'];
    li.dataset.kind = e.kind;
    li.className = kind[2];
    const time = document.createElement('time');
    time.dateTime = e.time;
    time.textContent = clock(Date.parse(e.time)) + ' ';
    const label = document.createElement('span');
    label.className = 'kind';
    label.textContent = kind[0];
    li.append(time, label, document.createTextNode(' ' + eventText(e)));
    li.hidden = !eventShown(li);
    list.append(li);
  }
  while (list.children.length > EVENT_ROWS_KEPT) list.firstElementChild.remove();
  if (atBottom) list.scrollTop = list.scrollHeight;
}

function filterEvents() {
  for (const li of $('eventsList').children) li.hidden = !eventShown(li);
}

export async function refreshEvents(token) {
  if (Date.now() - eventsAt < EVENTS_MS) return;
  eventsAt = Date.now();
  try {
    const res = await fetch('/api/events?after=' + eventsNext, {
      headers: authHeaders(token),
      cache: 'no-store',
    });
    if (res.status === 404) {
      // Asked once per page: a server gains its records only with a new version.
      setStoreApi(false);
      eventsAt = Infinity;
      $('eventsState').textContent = 'Ten serwer nie prowadzi zapisu zdarzeń (brak /api/events).';
      return;
    }
    if (!res.ok) return;
    const data = await res.json();
    setStoreApi(true);
    // A restarted server numbers anew: start the list again.
    if (data.next < eventsNext) {
      $('eventsList').replaceChildren();
      eventsNext = 0;
      eventsAt = 0;
      return;
    }
    addEvents(data.events);
    eventsNext = data.next;
    $('eventsState').textContent =
      'Zdarzeń: ' + $('eventsList').children.length + ' (ostatnie 1000 z serwera).';
  } catch {
    eventsAt = 0;
  }
}

function auditRow(entry) {
  const tr = document.createElement('tr');
  [
    ['Czas', clock(Date.parse(entry.time))],
    ['Kto', entry.by],
    ['Skąd', entry.from],
    ['Polecenie', entry.route],
    ['Parametry', entry.params],
    ['Wynik', entry.outcome],
  ].forEach(([label, text]) => {
    const td = document.createElement('td');
    td.dataset.label = label;
    td.textContent = text;
    tr.append(td);
  });
  return tr;
}

export async function refreshAudit(token) {
  if (Date.now() - auditAt < AUDIT_MS) return;
  auditAt = Date.now();
  try {
    const res = await fetch('/api/audit?after=' + auditNext, {
      headers: authHeaders(token),
      cache: 'no-store',
    });
    if (res.status === 404) {
      auditAt = Infinity;
      $('auditState').textContent = 'Ten serwer nie prowadzi dziennika poleceń (brak /api/audit).';
      return;
    }
    if (!res.ok) return;
    const data = await res.json();
    const body = $('auditBody');
    if (data.next < auditNext) {
      auditNext = 0;
      auditAt = 0;
      body.replaceChildren(messageRow('Brak wpisów', 6));
      return;
    }
    if (data.audit.length && body.rows.length === 1 && body.rows[0].cells[0].colSpan === 6)
      body.replaceChildren();
    // Newest first in the table.
    for (const entry of data.audit) body.prepend(auditRow(entry));
    while (body.rows.length > EVENT_ROWS_KEPT) body.lastElementChild.remove();
    auditNext = data.next;
    $('auditState').textContent =
      'Wpisów: ' +
      (body.rows[0].cells[0].colSpan === 6 ? 0 : body.rows.length) +
      ', najnowsze na górze.';
  } catch {
    auditAt = 0;
  }
}

export function clearEvents(reason) {
  $('eventsList').replaceChildren();
  eventsNext = 0;
  eventsAt = 0;
  $('eventsState').textContent = reason;
  $('auditBody').replaceChildren(messageRow(reason, 6));
  auditNext = 0;
  auditAt = 0;
  $('auditState').textContent = reason;
}

export function setUpEventFilters() {
  for (const id of ['evChat', 'evPresence', 'evModeration', 'evServer', 'eventFilter']) {
    $(id).addEventListener('input', filterEvents);
  }
}
