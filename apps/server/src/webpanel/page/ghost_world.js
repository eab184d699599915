// The ghost card and the card of actions and the world: their fields show the server's settings
// until the operator changes them, and a command sends only what was changed.
import { offline, post } from './api.js';
import { ask, confirmEveryone, toast } from './dialogs.js';
import { $, chk, intOr, numOr, val } from './dom.js';

// Fields that show the server's settings until the operator changes them; a command sends only
// the settings the operator changed. `fill` is the operator's (a button that fills a field),
// `show` the server's.
const edited = new Set();
function fill(id, value) {
  $(id).value = value;
  edited.add(id);
}
function show(id, value) {
  const el = $(id);
  if (edited.has(id) || document.activeElement === el) return;
  if (el.type === 'checkbox') {
    el.checked = value;
  } else if (el.value !== String(value)) {
    el.value = value;
  }
}

function vehFlagsVal() {
  if (!chk('vehOverride')) return -1;
  let flags = chk('vehEng') ? 1 : 0;
  for (let door = 0; door < 6; door++) {
    if (chk('d' + door)) flags |= 1 << (door + 1);
  }
  return flags;
}

const VEH_FLAG_BOXES = ['vehOverride', 'vehEng', 'd0', 'd1', 'd2', 'd3', 'd4', 'd5'];

// Each ghost setting with the fields it is read from, in the order the body carries them.
const GHOST_KEYS = [
  ['offset_x', ['ox'], () => numOr('ox', 0)],
  ['offset_y', ['oy'], () => numOr('oy', 0)],
  ['offset_z', ['oz'], () => numOr('oz', 0)],
  ['anim_mode', ['animMode'], () => $('animMode').value],
  ['ped_hash', ['pedHash'], () => val('pedHash') || '0'],
  ['veh_hash', ['vehHash'], () => val('vehHash') || 'follow'],
  ['weapon_hash', ['weaponHash'], () => val('weaponHash') || 'follow'],
  ['hp', ['ghostHp'], () => val('ghostHp') || 'follow'],
  ['veh_flags', VEH_FLAG_BOXES, vehFlagsVal],
  ['aim', ['aimOn'], () => chk('aimOn')],
  ['ragdoll', ['ragdollOn'], () => chk('ragdollOn')],
];
const WORLD_KEYS = [
  ['hour', ['wHour'], () => intOr('wHour', 12)],
  ['minute', ['wMin'], () => intOr('wMin', 0)],
  ['weather_hash', ['wWeather'], () => val('wWeather') || '0'],
];

// The changed settings of a card as a body, and the fields they came from.
function changedBody(keys) {
  const body = {};
  const fields = [];
  for (const [key, ids, read] of keys) {
    if (ids.some((id) => edited.has(id))) {
      body[key] = read();
      fields.push(...ids);
    }
  }
  return { body, fields };
}

// Once the server has taken them, the fields show its settings again.
async function sendChanged(path, keys, extra) {
  if (offline()) return;
  const { body, fields } = changedBody(keys);
  Object.assign(body, extra);
  if (Object.keys(body).length === 0) {
    toast('Nic nie zmieniono: nic nie wysłano');
    return;
  }
  const res = await post(path, body);
  if (res && res.ok) fields.forEach((id) => edited.delete(id));
}

function applyGhost(extra) {
  return sendChanged('/api/ghost', GHOST_KEYS, extra);
}

async function killGhost() {
  if (!(await ask('Zabić ghosta (#99)? Jego HP zostanie ustawione na 0.', { confirm: 'Zabij' }))) {
    return;
  }
  fill('ghostHp', '0');
  applyGhost();
}

function resetGhost() {
  fill('ox', 4);
  fill('oy', 4);
  fill('oz', 0);
  fill('animMode', 'follow');
  fill('pedHash', '');
  fill('vehHash', 'follow');
  fill('weaponHash', 'follow');
  fill('ghostHp', 'follow');
  $('aimOn').checked = false;
  $('ragdollOn').checked = false;
  $('vehOverride').checked = false;
  ['aimOn', 'ragdollOn', 'vehOverride'].forEach((id) => edited.add(id));
  applyGhost();
}

export function applyWorld() {
  return sendChanged('/api/world', WORLD_KEYS);
}

// Target ID 0 is every player, for every button; that is asked first.
async function sendAction(action, caption) {
  const target = intOr('targetId', 0);
  if (target === 0 && !(await confirmEveryone(caption))) return;
  post('/api/action', { target_id: target, action: action });
}

async function sendImpact() {
  const target = intOr('targetId', 0);
  if (target === 0 && !(await confirmEveryone('Uderz / Postrzel'))) return;
  post('/api/impact', {
    target_id: target,
    damage: intOr('dmgAmt', 25) || 25,
    weapon: val('dmgWeapon') || '0x362c337e',
    bone: -1,
  });
}

// The text stays in the field until the server has taken it.
async function sendChat() {
  const text = val('chatMsg');
  if (!text) return;
  const res = await post('/api/chat', { text: text });
  if (res && res.ok && val('chatMsg') === text) $('chatMsg').value = '';
}

// The server's ghost overrides in the form the fields take them.
function overrideText(hash, follow) {
  if (hash === null || hash === undefined) return follow;
  return hash === '0x0' ? '0' : hash;
}

export function showSettings(data) {
  const ghost = data.ghost;
  show('ox', ghost.offset_x);
  show('oy', ghost.offset_y);
  show('oz', ghost.offset_z);
  // A mode the list does not offer would leave the drop-down without a selection.
  const select = $('animMode');
  if ([...select.options].some((o) => o.value === ghost.anim_mode))
    show('animMode', ghost.anim_mode);
  const settings = data.ghost_settings;
  if (settings) {
    show('pedHash', overrideText(settings.ped_hash, '0'));
    show('vehHash', overrideText(settings.veh_hash, 'follow'));
    show('weaponHash', overrideText(settings.weapon_hash, 'follow'));
    show('ghostHp', settings.hp === null ? 'follow' : String(settings.hp));
    show('aimOn', settings.aim);
    show('ragdollOn', settings.ragdoll);
    if (!VEH_FLAG_BOXES.some((id) => edited.has(id))) {
      const flags = settings.veh_flags;
      show('vehOverride', flags !== null);
      if (flags !== null) {
        show('vehEng', (flags & 1) !== 0);
        for (let door = 0; door < 6; door++) show('d' + door, (flags & (1 << (door + 1))) !== 0);
      }
    }
  }
  show('wHour', data.world_hour);
  show('wMin', data.world_minute);
  show('wWeather', data.world_weather);
}

// What each button of the two cards does: data-fill puts data-value into a field, data-command
// then sends (data-move adds a one-off move of the ghost, data-argument a field's text to an
// action).
const COMMANDS = {
  ghost: (b) => applyGhost(b.dataset.move ? { [b.dataset.move]: true } : undefined),
  'kill-ghost': () => killGhost(),
  'reset-ghost': () => resetGhost(),
  action: (b) =>
    sendAction(
      b.dataset.argument ? b.dataset.action + ' ' + val(b.dataset.argument) : b.dataset.action,
      b.textContent,
    ),
  impact: () => sendImpact(),
  world: () => applyWorld(),
  chat: () => sendChat(),
};

export function setUpCards() {
  for (const id of ['ghostCard', 'actionsCard']) {
    $(id).addEventListener('click', (event) => {
      const b = event.target.closest('button');
      if (!b) return;
      if (b.dataset.fill) fill(b.dataset.fill, b.dataset.value);
      if (b.dataset.command) COMMANDS[b.dataset.command](b);
    });
  }
  // The operator's own changes: such a field keeps what was typed until it has been sent.
  for (const [, ids] of [...GHOST_KEYS, ...WORLD_KEYS]) {
    for (const id of ids) {
      $(id).addEventListener('input', () => edited.add(id));
      $(id).addEventListener('change', () => edited.add(id));
    }
  }
  $('chatMsg').addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      sendChat();
    }
  });
}
