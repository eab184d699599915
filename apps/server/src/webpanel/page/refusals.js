// What each refusal of the server means, for the toast, and the server's limits that these texts
// and the page's fields name. apps/server/tests/page_values_test.cpp holds the codes and the
// limits to the server's own, so neither side changes alone.
import { thousands } from './format.js';

// A ban of 1 minute up to a year; without minutes it has no end of its own.
export const BAN_MINUTES_LEAST = 1;
export const BAN_MINUTES_MOST = 525600;
// Chat lines and reasons, in bytes.
export const TEXT_BYTES_MOST = 200;
// Addresses banned at once.
export const BANS_MOST = 10000;
// An announcement's interval, in minutes, and how many may be kept.
export const ANNOUNCEMENT_MINUTES_LEAST = 1;
export const ANNOUNCEMENT_MINUTES_MOST = 1440;
export const ANNOUNCEMENTS_MOST = 50;
// Addresses a private server admits.
export const ALLOWED_PLAYERS_MOST = 1000;

export const ERROR_TEXTS = {
  bad_request: 'żądanie za duże albo urwane',
  bad_json: 'nieprawidłowe dane (JSON)',
  invalid_target: 'nie ma gracza o tym numerze',
  invalid_impact: 'nieprawidłowe uderzenie (gracz, obrażenia, broń lub kość)',
  invalid_action: 'nieprawidłowa akcja (nie ma takiego gracza albo zły tekst)',
  invalid_chat: `wiadomość za długa (najwyżej ${TEXT_BYTES_MOST} bajtów)`,
  invalid_world: 'nieprawidłowa godzina, minuta lub pogoda',
  invalid_reason: `powód za długi (najwyżej ${TEXT_BYTES_MOST} bajtów)`,
  invalid_minutes: `nieprawidłowy czas bana (${BAN_MINUTES_LEAST} do ${BAN_MINUTES_MOST} minut)`,
  invalid_ip: 'nieprawidłowy adres IP',
  not_banned: 'ten adres nie jest zbanowany',
  store_unavailable: 'baza serwera niedostępna',
  invalid_note: 'nieprawidłowa notatka (nick lub tekst)',
  too_many_bans: `za dużo banów (najwyżej ${thousands(BANS_MOST)} adresów)`,
  rate_limited: 'za dużo banów w ciągu godziny, spróbuj później',
  busy: 'serwer zajęty, spróbuj za chwilę',
  unauthorized: 'zły token',
  csrf_origin: 'żądanie z obcej strony odrzucone',
  json_required: 'wymagany JSON',
  forbidden: 'brak uprawnień do tego polecenia',
  invalid_announcement: `nieprawidłowe ogłoszenie (tekst do ${TEXT_BYTES_MOST} bajtów, co ${ANNOUNCEMENT_MINUTES_LEAST} do ${ANNOUNCEMENT_MINUTES_MOST} minut)`,
  unknown_announcement: 'nie ma takiego ogłoszenia',
  too_many_announcements: `za dużo ogłoszeń (najwyżej ${ANNOUNCEMENTS_MOST})`,
  invalid_name: 'nieprawidłowy nick (najwyżej 32 bajty)',
  too_many_allowed_players: `za dużo dozwolonych graczy (najwyżej ${thousands(ALLOWED_PLAYERS_MOST)} adresów)`,
  not_listed: 'tego adresu nie ma na liście',
  no_restart_asked: 'nie zlecono restartu',
  no_restart_scheduled: 'nie ma zaplanowanego restartu do pominięcia',
};

// The seconds the server asks this address to wait after too many wrong tokens from it, or null
// for any other reply (the moderator's ban limit is a 429 too, without a Retry-After).
export function lockedOutFor(res) {
  if (res.status !== 429) return null;
  const seconds = Number.parseInt(res.headers.get('Retry-After') || '', 10);
  return Number.isFinite(seconds) ? seconds : null;
}

export function lockedOutText(seconds) {
  return `Zbyt wiele nieudanych logowań z tego adresu. Spróbuj ponownie za ${seconds} s.`;
}

export async function refusalText(res) {
  const locked = lockedOutFor(res);
  if (locked !== null) return 'Błąd: ' + lockedOutText(locked);
  let code = '';
  try {
    code = (await res.json()).error || '';
  } catch {
    // not JSON: the status says it all
  }
  return 'Błąd: ' + (ERROR_TEXTS[code] || res.status);
}
