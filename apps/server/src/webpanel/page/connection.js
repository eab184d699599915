// The connection to the server: the poll of its report every POLL_MS, one at a time, what the
// page shows while it is live or not, and the login with a token.
import {
  authHeaders,
  currentToken,
  fetchJson,
  forgetStoredToken,
  keepToken,
  onCommandAnswered,
  storedToken,
} from './api.js';
import { setLive, setRights } from './controls.js';
import { announce } from './dialogs.js';
import { $, val } from './dom.js';
import { clearEvents, refreshAudit, refreshEvents } from './events.js';
import { clock, pad2 } from './format.js';
import { showSettings } from './ghost_world.js';
import { drawMap } from './map.js';
import { clearLists, refreshLists } from './lists.js';
import { clearNextRestart, refreshNextRestart } from './next_restart.js';
import { clearPlayers, showBans, showPlayers } from './players.js';
import { clearHistory } from './records.js';
import { lockedOutFor, lockedOutText } from './refusals.js';
import { checkRestart, clearSamples, refreshSamples } from './samples.js';
import { state } from './state.js';

const POLL_MS = 450;
const POLL_TIMEOUT_MS = 2000;
// The ban list changes rarely: read with every few polls.
const BANS_EVERY = 5;

let loadedOnce = false;
let polling = false; // one poll at a time
let pollAgain = false; // a command's answer came while a poll was in flight
let pollCount = 0;

const PILLS = {
  protoPill: 'Protokół: v-',
  uptimePill: 'Uptime: 0s',
  mirrorPill: 'Mirror: -',
  worldPill: 'Świat: --:--',
  versionPill: 'Wersja: -',
  capacityPill: 'Miejsca: -',
};

function setPill(id, text) {
  const pill = $(id);
  pill.textContent = text;
  pill.classList.remove('nodata', 'stale');
}

function showReport(data, fillForms) {
  const players = data.players;
  $('statusPill').textContent = 'UDP ' + data.bind_addr + ' | Graczy: ' + players.length;
  setPill('protoPill', 'Protokół: v' + (data.protocol_version ?? 2));
  const up = Math.max(0, Math.floor(Number(data.uptime_secs) || 0));
  const h = Math.floor(up / 3600);
  const m = Math.floor(up / 60) % 60;
  setPill('uptimePill', 'Uptime: ' + h + 'h ' + m + 'm ' + (up % 60) + 's');
  setPill('mirrorPill', 'Mirror: ' + (data.mirror ? 'ON' : 'OFF'));
  setPill('worldPill', 'Świat: ' + pad2(data.world_hour) + ':' + pad2(data.world_minute));
  if (data.server_version) setPill('versionPill', 'Wersja: ' + data.server_version);
  if (data.player_slots)
    setPill('capacityPill', 'Miejsca: ' + players.length + '/' + data.player_slots);

  if (fillForms || !loadedOnce) showSettings(data);
  loadedOnce = true;

  showPlayers(players);
  drawMap(data);
}

function showConnected() {
  if (!state.live && state.lastGoodReport) announce('Połączono ponownie z serwerem.');
  const pill = $('statusPill');
  pill.classList.add('ok');
  pill.classList.remove('bad');
  $('lastReportPill').hidden = true;
  setLive(true);
}

function showDisconnected() {
  const pill = $('statusPill');
  pill.textContent = 'Rozłączono';
  pill.classList.remove('ok');
  pill.classList.add('bad');
  for (const id of Object.keys(PILLS)) {
    if (!$(id).classList.contains('nodata')) $(id).classList.add('stale');
  }
  const last = $('lastReportPill');
  last.textContent = state.lastGoodReport
    ? 'Ostatni raport: ' + clock(state.lastGoodReport)
    : 'Brak raportu';
  last.hidden = false;
  if (state.live || !$('announce').textContent) {
    announce('Rozłączono z serwerem: dane są nieaktualne, przyciski wyłączone.');
  }
  setLive(false);
  drawMap(state.lastReport);
}

// Without the right token nothing of the server may show: the values go, the pills are back to
// their empty texts.
function clearData(reason) {
  state.lastReport = null;
  loadedOnce = false;
  for (const [id, text] of Object.entries(PILLS)) {
    $(id).textContent = text;
    $(id).classList.remove('stale');
    $(id).classList.add('nodata');
  }
  $('lastReportPill').hidden = true;
  clearPlayers(reason);
  drawMap(null);
  clearSamples(reason);
  clearEvents(reason);
  clearHistory(reason);
  clearLists(reason);
  clearNextRestart();
}

const TOKEN_HELP =
  'Serwer wymaga tokenu: wpisz token swojego konta (z dartem-server admin add), ' +
  'wartość DARTEM_WEB_TOKEN albo, gdy jej nie ustawiono, token wypisany przez serwer na konsoli ' +
  'przy starcie.';

// A 401: the form asks for a token, and says so when the one sent was wrong; a wrong token is
// never kept.
function needToken(sent) {
  state.waitingForToken = true;
  state.candidateToken = null;
  state.rightsFor = null;
  $('whoPill').hidden = true;
  if (sent && storedToken() === sent) forgetStoredToken();
  $('loginCard').hidden = false;
  const msg = $('loginMsg');
  msg.textContent = sent ? 'Zły token' : TOKEN_HELP;
  msg.classList.toggle('bad', Boolean(sent));
  $('forgetToken').hidden = !storedToken();
  const pill = $('statusPill');
  pill.textContent = 'Brak autoryzacji';
  pill.classList.remove('ok');
  pill.classList.add('bad');
  setLive(false);
  clearData('Brak autoryzacji');
  if (document.activeElement === document.body) $('tokenInput').focus();
}

// A 429 with a Retry-After: this address sent too many wrong tokens and the server looks at none
// for a while. The token is kept, neither accepted nor refused, and the polls go on: the first
// after the time is up is answered by its token again.
function lockedOut(seconds) {
  state.rightsFor = null;
  $('whoPill').hidden = true;
  $('loginCard').hidden = false;
  const msg = $('loginMsg');
  msg.textContent = lockedOutText(seconds);
  msg.classList.add('bad');
  const pill = $('statusPill');
  pill.textContent = 'Adres zablokowany';
  pill.classList.remove('ok');
  pill.classList.add('bad');
  setLive(false);
  clearData('Adres zablokowany');
}

function tokenAccepted(sent) {
  if (state.candidateToken !== null && state.candidateToken === sent) {
    if (sent) keepToken(sent);
    state.candidateToken = null;
    $('tokenInput').value = '';
  }
  state.waitingForToken = false;
  // The history is read only when asked for: what the login form put there goes with it.
  if (!$('loginCard').hidden) clearHistory('Brak wyników');
  $('loginCard').hidden = true;
  $('forgetToken').hidden = !storedToken();
}

export async function refresh() {
  if (polling) {
    pollAgain = true;
    return;
  }
  polling = true;
  const token = currentToken();
  const answeredBefore = state.commandsAnswered;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), POLL_TIMEOUT_MS);
  try {
    const report = await fetchJson('/api/state', token, abort.signal);
    if (report.unauthorized) {
      needToken(token);
      return;
    }
    if (report.lockedOutFor !== undefined) {
      lockedOut(report.lockedOutFor);
      return;
    }
    let bans = null;
    if (state.bansDue > 0 || pollCount % BANS_EVERY === 0) {
      const answer = await fetchJson('/api/bans', token, abort.signal);
      if (answer.data) {
        bans = answer.data.bans;
        if (state.bansDue > 0) state.bansDue--;
      }
    }
    pollCount++;
    // A new login (or a refusal since) reads who it is before anything is shown.
    if (state.rightsFor !== token) {
      const me = await fetch('/api/me', {
        headers: authHeaders(token),
        signal: abort.signal,
        cache: 'no-store',
      });
      if (me.status === 401) {
        needToken(token);
        return;
      }
      const locked = lockedOutFor(me);
      if (locked !== null) {
        lockedOut(locked);
        return;
      }
      if (!me.ok) throw new Error('/api/me answered ' + me.status);
      const who = await me.json();
      if (token !== currentToken()) return;
      setRights(who, token);
    }
    // The token may have been forgotten while this poll was out.
    if (token !== currentToken()) return;
    tokenAccepted(token);
    state.lastReport = report.data;
    state.lastGoodReport = Date.now();
    showConnected();
    showReport(report.data, answeredBefore === state.commandsAnswered);
    if (bans) showBans(bans);
    checkRestart(Number(report.data.uptime_secs) || 0);
    refreshSamples(token);
    refreshNextRestart(token);
    refreshEvents(token);
    refreshAudit(token);
    refreshLists(token);
  } catch {
    showDisconnected();
  } finally {
    clearTimeout(timer);
    polling = false;
    if (pollAgain) {
      pollAgain = false;
      refresh();
    }
  }
}

export function startPolling() {
  onCommandAnswered((res) => {
    if (res && res.status === 401) needToken(currentToken());
    refresh();
  });
  $('loginForm').addEventListener('submit', (event) => {
    event.preventDefault();
    const typed = val('tokenInput');
    if (!typed) {
      $('loginMsg').textContent = 'Wpisz token.';
      return;
    }
    state.candidateToken = typed;
    state.waitingForToken = false;
    $('loginMsg').textContent = 'Sprawdzanie...';
    $('loginMsg').classList.remove('bad');
    refresh();
  });
  $('forgetToken').addEventListener('click', () => {
    forgetStoredToken();
    state.candidateToken = null;
    $('forgetToken').hidden = true;
    refresh();
  });
  $('forgetToken').hidden = !storedToken();
  setLive(false);
  refresh();
  // A tick while a poll is still out, or while the page waits for a token, is skipped.
  setInterval(() => {
    if (!polling && !state.waitingForToken) refresh();
  }, POLL_MS);
}
