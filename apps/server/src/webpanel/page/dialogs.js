// The page's messages and questions: the toast, what is said aloud, and the in-page
// confirmation of commands that hurt, remove or reach everyone.
import { $, val } from './dom.js';
import { playersCount } from './format.js';
import { BAN_MINUTES_MOST, TEXT_BYTES_MOST } from './refusals.js';
import { state } from './state.js';

// Long enough to be read; a refusal longer still.
const TOAST_MS = 4000;
const ERROR_TOAST_MS = 8000;

let toastTimer = 0;
// The second line of the open question, following what is typed into its minutes field.
let describeMinutes = () => {};

export function toast(text) {
  const box = $('toast');
  const error = text.startsWith('Błąd');
  box.textContent = text;
  box.classList.toggle('error', error);
  box.setAttribute('aria-live', error ? 'assertive' : 'polite');
  box.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => box.classList.remove('show'), error ? ERROR_TOAST_MS : TOAST_MS);
}

// The connection's changes are said aloud once, not at every poll.
export function announce(text) {
  if ($('announce').textContent !== text) $('announce').textContent = text;
}

export function setUpDialogs() {
  $('confirmReason').maxLength = TEXT_BYTES_MOST;
  $('confirmMinutes').addEventListener('input', () => describeMinutes());
}

// An in-page question; resolves to null when cancelled, or to the reason and minutes typed.
// `confirm` names the action on its button; `detail(minutes)` is a second line that follows what
// is typed into the minutes field. `minutesMax` makes the minutes required and at most that many
// (a role with a ban limit).
export function ask(
  text,
  {
    reason = false,
    minutes = false,
    confirm = 'Potwierdź',
    detail = null,
    reasonLabel = 'Powód (gracz go zobaczy)',
    minutesMax = null,
  } = {},
) {
  const box = $('confirmBox');
  $('confirmReasonLabel').textContent = reasonLabel;
  $('confirmText').textContent = text;
  $('confirmOk').textContent = confirm;
  $('confirmReasonField').hidden = !reason;
  $('confirmMinutesField').hidden = !minutes;
  $('confirmReason').value = '';
  const minutesField = $('confirmMinutes');
  minutesField.value = '';
  minutesField.max = String(minutesMax || BAN_MINUTES_MOST);
  minutesField.required = Boolean(minutesMax);
  minutesField.placeholder = minutesMax
    ? '1–' + minutesMax
    : state.storeApi
      ? 'na stałe'
      : 'do restartu';
  minutesField.setCustomValidity('');
  describeMinutes = () => {
    $('confirmDetail').textContent = detail ? detail(parseInt(val('confirmMinutes'), 10)) : '';
  };
  describeMinutes();
  box.returnValue = '';
  box.showModal();
  (minutes ? $('confirmMinutes') : reason ? $('confirmReason') : $('confirmOk')).focus();
  return new Promise((resolve) => {
    box.addEventListener(
      'close',
      () => {
        if (box.returnValue !== 'ok') return resolve(null);
        resolve({ reason: val('confirmReason'), minutes: parseInt(val('confirmMinutes'), 10) });
      },
      { once: true },
    );
  });
}

// A command for every player asks first, with the number of players it reaches right now.
export async function confirmEveryone(caption) {
  const n = state.lastReport ? state.lastReport.players.length : 0;
  return Boolean(
    await ask('„' + caption + '” dla wszystkich graczy naraz: ' + playersCount(n) + '. Wykonać?', {
      confirm: caption + ': ' + playersCount(n),
    }),
  );
}
