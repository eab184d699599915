// The next restart of the server as a banner with its countdown: an asked one may be called off,
// a scheduled one skipped; an admin asks one with the form in "Akcje i świat".
import { fetchJson, post } from './api.js';
import { $, intOr, val } from './dom.js';
import { pad2 } from './format.js';

// What GET /api/restart said, and when it was read, for the countdown between polls.
let shown = null;
let readAt = 0;

// 300 -> "5:00", 3725 -> "1:02:05".
function countdownText(secs) {
  const s = Math.max(0, Math.ceil(secs));
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  return (h ? h + ':' + pad2(m) : String(m)) + ':' + pad2(s % 60);
}

function draw() {
  const next = shown && shown.next;
  $('nextRestart').hidden = !next;
  if (!next) return;
  const left = next.in_secs - (Date.now() - readAt) / 1000;
  const asked = next.kind === 'asked';
  $('nextRestartText').textContent =
    (asked ? 'Restart serwera' : 'Zaplanowany restart serwera') +
    (left > 0 ? ' za ' + countdownText(left) : ': teraz') +
    (next.reason ? ' (' + next.reason + ')' : '') +
    (asked && next.by ? ', zlecił: ' + next.by : '');
  $('nextRestartCancelBox').hidden = !asked;
  $('nextRestartSkipBox').hidden = asked;
}

// Nothing is shown once the page forgets its login.
export function clearNextRestart() {
  shown = null;
  draw();
}

export async function refreshNextRestart(token) {
  try {
    const answer = await fetchJson('/api/restart', token);
    if (!answer.data) return;
    shown = answer.data;
    readAt = Date.now();
    draw();
  } catch {
    // the next poll asks again; the countdown runs on meanwhile
  }
}

export function setUpNextRestart() {
  setInterval(draw, 1000);
  $('nextRestartCancel').addEventListener('click', () => post('/api/restart/cancel', {}));
  $('nextRestartSkip').addEventListener('click', () => post('/api/restart/skip', {}));
  $('restartForm').addEventListener('submit', (event) => {
    event.preventDefault();
    post('/api/restart', { minutes: intOr('restartMinutes', -1), reason: val('restartReason') });
  });
}
