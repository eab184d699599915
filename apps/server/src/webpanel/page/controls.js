// Which controls the page offers and when they work: off while there is no live report, and
// shown only to a login with the right to what they send.
import { $ } from './dom.js';
import { state } from './state.js';
import { BUTTON_TABLES, keepOneTabStop } from './tables.js';
import { showView } from './views.js';

// Every control that sends a command; while the page has no live report they are off, keep
// their place and their focus (aria-disabled, not disabled, which would drop the focus).
const COMMAND_CONTROLS = 'main button, main input, main select, #confirmBox button';
export function setControls(on) {
  for (const el of document.querySelectorAll(COMMAND_CONTROLS)) {
    // Controls that only change what is shown stay usable.
    if (
      el.closest('#loginCard') ||
      el.hasAttribute('data-view-only') ||
      el.id === 'confirmCancel'
    ) {
      continue;
    }
    if (on) {
      el.removeAttribute('aria-disabled');
    } else {
      el.setAttribute('aria-disabled', 'true');
    }
    if (el.matches('input[type=text], input[type=number]')) el.readOnly = !on;
  }
}
// A control that is off takes no click, key or change.
export function blockOffControls() {
  for (const type of ['click', 'mousedown', 'keydown', 'change', 'input']) {
    document.addEventListener(
      type,
      (event) => {
        const off = event.target.closest && event.target.closest('[aria-disabled="true"]');
        if (!off) return;
        if (
          type === 'keydown' &&
          (event.key === 'Tab' || (event.key.startsWith('Arrow') && !off.matches('select')))
        ) {
          return;
        }
        event.preventDefault();
        event.stopImmediatePropagation();
      },
      true,
    );
  }
}

export function setLive(on) {
  state.live = on;
  setControls(on);
  for (const id of ['playersCard', 'bansCard', 'mapCard']) $(id).classList.toggle('stale', !on);
}

// A control marked with the routes it sends (data-route, any of them) shows only to a login with
// one of those rights; hidden, not disabled, so a viewer's page holds no control it cannot use.
// The private line and the warning also need the server's records.
function mayUse(el) {
  if (el.classList.contains('needs-store') && state.storeApi !== true) return false;
  if (!state.rights || !el.dataset.route) return true;
  return el.dataset.route.split(' ').some((route) => state.rights.commands.includes(route));
}

export function showAllowed(elements) {
  for (const el of elements) el.hidden = !mayUse(el);
}

// Who is logged in, from /api/me; the controls follow. The open panel (no token needed, none
// sent) is nobody's login.
export function setRights(me, token) {
  state.rights = me;
  state.rightsFor = token;
  const who = $('whoPill');
  who.hidden = false;
  who.textContent =
    (token ? 'Zalogowano jako ' + me.name : 'Bez tokenu: ' + me.name) + ' (' + me.role + ')';
  const focused = document.activeElement;
  showAllowed(document.querySelectorAll('[data-route], .needs-store'));
  for (const id of BUTTON_TABLES) keepOneTabStop($(id));
  const current = document.querySelector('main .view.current');
  if (current && current.hidden) showView('playersCard');
  // A control that held the focus and is hidden now hands it to the title of its section, or of
  // the section shown in place of its own.
  if (focused && focused !== document.body && !focused.checkVisibility()) {
    const section = focused.closest('section');
    (section && section.checkVisibility() ? section : document.querySelector('main .view.current'))
      .querySelector('h2')
      .focus();
  }
}
