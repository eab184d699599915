// The page's requests to the API: the token they carry, the reads, and the commands with the
// toast that says how each went.
import { toast } from './dialogs.js';
import { lockedOutFor, refusalText } from './refusals.js';
import { state } from './state.js';

const TOKEN_KEY = 'dartem_web_token';

// What follows every command, answered (its reply) or not (null): a poll, set by the connection.
let afterCommand = () => {};

export function onCommandAnswered(then) {
  afterCommand = then;
}

export function storedToken() {
  return localStorage.getItem(TOKEN_KEY) || '';
}

export function keepToken(token) {
  localStorage.setItem(TOKEN_KEY, token);
}

export function forgetStoredToken() {
  localStorage.removeItem(TOKEN_KEY);
}

export function currentToken() {
  return state.candidateToken !== null ? state.candidateToken : storedToken();
}

export function authHeaders(token = currentToken()) {
  return token ? { Authorization: 'Bearer ' + token } : {};
}

export async function fetchJson(path, token, signal) {
  const res = await fetch(path, { headers: authHeaders(token), signal: signal, cache: 'no-store' });
  if (res.status === 401) return { unauthorized: true };
  const locked = lockedOutFor(res);
  if (locked !== null) return { lockedOutFor: locked };
  if (!res.ok) throw new Error(path + ' answered ' + res.status);
  return { data: await res.json() };
}

// Without a live connection nothing goes out: the page cannot know what it would change.
export function offline() {
  if (!state.live) toast('Błąd: brak połączenia z serwerem, nic nie wysłano');
  return !state.live;
}

// The answer, or null when none came or nothing was sent; the toast says how it went and a poll
// follows.
export async function post(path, body) {
  if (offline()) return null;
  let res;
  try {
    res = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...authHeaders() },
      body: JSON.stringify(body),
    });
  } catch {
    toast('Błąd: brak połączenia z serwerem');
    afterCommand(null);
    return null;
  }
  state.commandsAnswered++;
  toast(res.ok ? 'Wysłano!' : await refusalText(res));
  // The role changed while the page was open: the next poll reads it again.
  if (res.status === 403) state.rightsFor = null;
  afterCommand(res);
  return res;
}
