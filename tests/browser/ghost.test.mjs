// The mirror ghost card against a server in mirror mode: the fields show the ghost's settings as
// the server has them, each control sends only what the operator changed, and the ghost's state
// (player 99) that the real server then sends back to the one player keeps everything else.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  confirm, openReady, postJson, startPlayer, startServer, textOf, waitForText,
} from './support.mjs';

const PLAYER = {
  pos: [100, 200, 30], vel: [1, 0, 0], heading: 45, ped: '0x705e61f2', veh: '0',
  weapon: '0x1b06d571', seat: -128, move: '0x01', hp: 150, vehFlags: 0,
};

const DEFAULT_BODY = '{"offset_x":4,"offset_y":4,"offset_z":0,"anim_mode":"follow",' +
  '"ped_hash":"0","veh_hash":"follow","weapon_hash":"follow","hp":"follow","veh_flags":-1,' +
  '"aim":false,"ragdoll":false}';

const GHOST_DEFAULTS = {
  offset_x: 4, offset_y: 4, offset_z: 0, anim_mode: 'follow', ped_hash: '0', veh_hash: 'follow',
  weapon_hash: 'follow', hp: 'follow', veh_flags: -1, aim: false, ragdoll: false,
};

const isGhost = (m) => m.kind === 'PlayerState' && m.player_id === 99;

describe('mirror ghost card', () => {
  let server;
  let player;

  before(async () => {
    server = await startServer({ args: ['--mirror'] });
    player = await startPlayer(server, 'Solo');
    player.sendState(PLAYER);
  });
  after(async () => {
    await player?.stop();
    await server?.stop();
  });

  // The page takes the server's offsets and mode from its first report: every test starts from
  // the ghost's defaults.
  const openWithDefaultGhost = async (t) => {
    await postJson(server, '/api/ghost', GHOST_DEFAULTS);
    return openReady(t, server, 1);
  };

  // Clicks `click` and returns the ghost body it sent, after checking that it was the only
  // command, answered 200, with the toast. The ghost states from then on are in `from`.
  async function sendGhost(panel, click, confirmation) {
    const requestsFrom = panel.mark();
    await click.click();
    if (confirmation) assert.equal(await confirm(panel.page), confirmation);
    const post = await panel.nextPost(requestsFrom, '/api/ghost');
    assert.equal(post.status, 200);
    assert.deepEqual(panel.posts(requestsFrom).map((r) => r.path), ['/api/ghost']);
    assert.equal(post.contentType, 'application/json');
    await waitForText(panel.page.locator('#toast'), 'Wysłano!');
    return { body: post.body, from: player.messages.mark() };
  }

  const ghostState = (from, what, match) =>
    player.messages.waitFor((m) => isGhost(m) && match(m), { from, what });

  const button = (page, name, rowField) => (rowField
    ? page.locator(`.row:has(#${rowField})`).getByRole('button', { name, exact: true })
    : page.getByRole('button', { name, exact: true }));

  // tick / untick: check boxes; fill: fields; select: drop-downs; then one button, the body it
  // must send (only what was changed) and what the ghost must show afterwards.
  const CASES = [
    {
      name: 'Nadpisz with Silnik, D0 and Maska sends veh_flags 35 alone',
      tick: ['vehOverride', 'd0', 'd4'],
      press: 'Zastosuj Ghost',
      body: '{"veh_flags":35}',
      ghost: (m) => m.veh_flags === 35,
    },
    {
      name: 'Nadpisz alone, with Silnik cleared and every door, sends veh_flags 126',
      tick: ['vehOverride', 'd0', 'd1', 'd2', 'd3', 'd4', 'd5'],
      untick: ['vehEng'],
      press: 'Zastosuj Ghost',
      body: '{"veh_flags":126}',
      ghost: (m) => m.veh_flags === 126,
    },
    {
      name: 'offsets, mode, models, aim and ragdoll',
      fill: { ox: '1.5', oy: '-2', oz: '', pedHash: ' 0x1234 ', vehHash: '0xa10bb1f7eda7d841',
        weaponHash: '0x5595784f', ghostHp: '77' },
      select: { animMode: 'stand' },
      tick: ['aimOn', 'ragdollOn'],
      press: 'Zastosuj Ghost',
      body: JSON.stringify({ offset_x: 1.5, offset_y: -2, offset_z: 0, anim_mode: 'stand',
        ped_hash: '0x1234', veh_hash: '0xa10bb1f7eda7d841', weapon_hash: '0x5595784f', hp: '77',
        aim: true, ragdoll: true }),
      ghost: (m) => m.pos[0] === 101.5 && m.pos[1] === 198 && m.pos[2] === 30 &&
        m.vel.every((v) => v === 0) && m.ped_hash === '0x1234' &&
        m.veh_hash === '0xa10bb1f7eda7d841' && m.seat === -1 && m.weapon_hash === '0x5595784f' &&
        m.hp === 77 && m.move_state === (0x40 | 0x08),
    },
    {
      name: 'Orbit Sprint circles with the sprint bit',
      select: { animMode: 'orbit_sprint' },
      press: 'Zastosuj Ghost',
      body: '{"anim_mode":"orbit_sprint"}',
      ghost: (m) => m.move_state === 2 &&
        Math.abs(Math.hypot(m.pos[0] - 100, m.pos[1] - 200) - 4.5) < 0.01,
    },
    ...[['Skok', 'jump', 0x80], ['Wspinaczka', 'climb', 0x04], ['Przeładuj', 'reload', 0x20],
      ['Strzał', 'shoot', 0x10]].map(([press, key, bit]) => ({
      name: `${press} sends "${key}": true alone and the ghost shows the pulse`,
      press,
      body: `{"${key}":true}`,
      ghost: (m) => (m.move_state & bit) !== 0,
    })),
    ...[['200 HP', '200', 200], ['Zabij (0)', '0', 0], ['Follow', 'follow', 150]].map(
      ([press, field, hp]) => ({
        name: `${press} fills the health field and applies it alone at once`,
        press,
        row: 'ghostHp',
        field: { ghostHp: field },
        body: JSON.stringify({ hp: field }),
        ghost: (m) => m.hp === hp,
        // Killing the ghost is asked first.
        confirm: hp === 0 ? 'Zabić ghosta (#99)? Jego HP zostanie ustawione na 0.' : undefined,
      })),
  ];

  for (const c of CASES) {
    test(c.name, async (t) => {
      const panel = await openWithDefaultGhost(t);
      const { page } = panel;
      for (const id of c.tick || []) await page.locator('#' + id).check();
      for (const id of c.untick || []) await page.locator('#' + id).uncheck();
      for (const [id, value] of Object.entries(c.fill || {})) {
        await page.locator('#' + id).fill(value);
      }
      for (const [id, value] of Object.entries(c.select || {})) {
        await page.locator('#' + id).selectOption(value);
      }
      const { body, from } = await sendGhost(panel, button(page, c.press, c.row), c.confirm);
      assert.equal(body, c.body);
      for (const [id, value] of Object.entries(c.field || {})) {
        assert.equal(await page.locator('#' + id).inputValue(), value);
      }
      await ghostState(from, `the ghost after "${c.name}"`, c.ghost);
    });
  }

  test('the vehicle and weapon buttons only fill their field', async (t) => {
    const panel = await openWithDefaultGhost(t);
    const { page } = panel;
    const from = panel.mark();
    const fills = [
      ['vehHash', 'Auto', '0xa10bb1f7eda7d841'], ['vehHash', 'Pieszo', '0'],
      ['vehHash', 'Follow', 'follow'], ['weaponHash', 'Pistolet', '0x362c337e'],
      ['weaponHash', 'Pięści', '0x5595784f'], ['weaponHash', 'Follow', 'follow'],
      ['vehHash', 'Auto', '0xa10bb1f7eda7d841'], ['weaponHash', 'Pięści', '0x5595784f'],
    ];
    for (const [field, press, value] of fills) {
      await button(page, press, field).click();
      assert.equal(await page.locator('#' + field).inputValue(), value, `${press} → ${field}`);
    }
    // Sent only when applied, with what the buttons left in the fields.
    const { body, from: ghostFrom } = await sendGhost(panel, button(page, 'Zastosuj Ghost'));
    assert.deepEqual(panel.posts(from).map((r) => r.path), ['/api/ghost']);
    assert.equal(body, JSON.stringify({ veh_hash: '0xa10bb1f7eda7d841',
      weapon_hash: '0x5595784f' }));
    await ghostState(ghostFrom, 'the ghost in the car',
                     (m) => m.veh_hash === '0xa10bb1f7eda7d841' && m.seat === -1 &&
                       m.weapon_hash === '0x5595784f');
  });

  test('Reset restores the fields, keeps the engine and doors, and applies', async (t) => {
    const panel = await openWithDefaultGhost(t);
    const { page } = panel;
    const fields = { ox: '1.5', oy: '-2', oz: '3', pedHash: '0x1234', vehHash: '0',
      weaponHash: '0x5595784f', ghostHp: '50' };
    for (const [id, value] of Object.entries(fields)) await page.locator('#' + id).fill(value);
    await page.locator('#animMode').selectOption('orbit_run');
    for (const id of ['aimOn', 'ragdollOn', 'vehOverride', 'd0']) {
      await page.locator('#' + id).check();
    }
    await page.locator('#vehEng').uncheck();
    const changed = await sendGhost(panel, button(page, 'Zastosuj Ghost'));
    await ghostState(changed.from, 'the changed ghost', (m) => m.hp === 50);

    const { body, from } = await sendGhost(panel, button(page, 'Reset'));
    assert.equal(body, DEFAULT_BODY);
    // Then the fields show the server's settings again: the reset ones.
    await panel.polls(panel.mark(), 2);
    const after = await page.evaluate(() => {
      const v = (id) => document.getElementById(id).value;
      const c = (id) => document.getElementById(id).checked;
      return [v('ox'), v('oy'), v('oz'), v('animMode'), v('pedHash'), v('vehHash'),
        v('weaponHash'), v('ghostHp'), c('aimOn'), c('ragdollOn'), c('vehOverride'), c('vehEng'),
        c('d0')];
    });
    assert.deepEqual(after, ['4', '4', '0', 'follow', '0', 'follow', 'follow', 'follow', false,
      false, false, false, true]);
    await ghostState(from, 'the ghost back to following', (m) => m.hp === 150 &&
      m.pos[0] === 104 && m.pos[1] === 204 && m.veh_flags === 0 && m.ped_hash === '0x705e61f2');
  });

  test('the fields show the server; what the operator types stays until it is sent', async (t) => {
    await postJson(server, '/api/ghost', { offset_x: -2.5, offset_y: 1, offset_z: 0.5,
      anim_mode: 'orbit_walk' });
    const from = player.messages.mark();
    await postJson(server, '/api/world', { hour: 7, minute: 30 });
    await player.messages.waitFor((m) => m.kind === 'WorldState' && m.hour === 7,
                                  { from, what: 'the 07:30 world' });

    const panel = await openReady(t, server, 1);
    const { page } = panel;
    assert.equal(await textOf(page.locator('#mirrorPill')), 'Mirror: ON');
    await waitForText(page.locator('#worldPill'), 'Świat: 07:30');
    const values = () => page.evaluate(() => ['ox', 'oy', 'oz', 'animMode', 'wHour', 'wMin'].map(
      (id) => document.getElementById(id).value));
    assert.deepEqual(await values(), ['-2.5', '1', '0.5', 'orbit_walk', '7', '30']);

    await page.locator('#ox').fill('9');
    await page.locator('#wHour').fill('3');
    await page.locator('#animMode').selectOption('stand');
    await panel.polls(panel.mark(), 3);
    assert.deepEqual(await values(), ['9', '1', '0.5', 'stand', '3', '30']);
    // A change made elsewhere shows in the fields the operator has not touched.
    await postJson(server, '/api/ghost', { offset_y: 6, offset_x: 2 });
    await page.waitForFunction(() => document.getElementById('oy').value === '6');
    assert.deepEqual(await values(), ['9', '6', '0.5', 'stand', '3', '30']);
  });

  test('with nothing changed, Zastosuj Ghost and Sync Świat send nothing', async (t) => {
    const panel = await openWithDefaultGhost(t);
    const { page } = panel;
    const from = panel.mark();
    await button(page, 'Zastosuj Ghost').click();
    await waitForText(page.locator('#toast'), 'Nic nie zmieniono: nic nie wysłano');
    await button(page, 'Sync Świat').click();
    await panel.polls(panel.mark(), 2);
    assert.deepEqual(panel.posts(from), []);
  });

  // What an operator found: after a reload the form held the defaults, and a pulse or an hour
  // sent them all, resetting the ghost's health and weapon and the weather.
  test('after a reload each ghost button and an hour alone leave every other setting',
       async (t) => {
    const SET = { offset_x: -1, offset_y: 2, offset_z: 0.5, anim_mode: 'stand', ped_hash: '0x1234',
      veh_hash: '0', weapon_hash: '0x5595784f', hp: '77', veh_flags: 35, aim: true,
      ragdoll: false };
    await postJson(server, '/api/ghost', SET);
    const worldFrom = player.messages.mark();
    await postJson(server, '/api/world', { hour: 3, minute: 33, weather_hash: '0x7' });
    await player.messages.waitFor((m) => m.kind === 'WorldState' && m.hour === 3,
                                  { from: worldFrom, what: 'the 03:33 world' });
    const panel = await openReady(t, server, 1);
    const { page } = panel;
    await page.reload();
    await waitForText(page.locator('#worldPill'), 'Świat: 03:33');
    await page.waitForFunction(() => document.getElementById('ghostHp').value === '77');
    assert.deepEqual(await page.evaluate(() => {
      const v = (id) => document.getElementById(id).value;
      const c = (id) => document.getElementById(id).checked;
      return [v('ox'), v('oy'), v('oz'), v('animMode'), v('pedHash'), v('vehHash'),
        v('weaponHash'), v('ghostHp'), c('vehOverride'), c('vehEng'), c('d0'), c('d1'), c('d4'),
        c('aimOn'), c('ragdollOn'), v('wHour'), v('wMin'), v('wWeather')];
    }), ['-1', '2', '0.5', 'stand', '0x1234', '0', '0x5595784f', '77', true, true, true, false,
      true, true, false, '3', '33', '0x7']);

    const keeps = (m) => m.hp === 77 && m.weapon_hash === '0x5595784f' && m.veh_flags === 35 &&
      m.ped_hash === '0x1234' && m.veh_hash === '0x0' && m.pos[0] === 99 && m.pos[1] === 202 &&
      m.pos[2] === 30.5 && (m.move_state & 0x40) !== 0;
    for (const [press, key, bit] of [['Skok', 'jump', 0x80], ['Wspinaczka', 'climb', 0x04],
      ['Przeładuj', 'reload', 0x20], ['Strzał', 'shoot', 0x10]]) {
      const { body, from } = await sendGhost(panel, button(page, press));
      assert.equal(body, `{"${key}":true}`);
      await ghostState(from, `the ghost after ${press}`, (m) => (m.move_state & bit) !== 0 &&
                       keeps(m));
    }
    const report = await (await fetch(server.url + '/api/state')).json();
    assert.deepEqual(report.ghost_settings, { ped_hash: '0x1234', veh_hash: '0x0',
      weapon_hash: '0x5595784f', hp: 77, veh_flags: 35, aim: true, ragdoll: false });

    // The hour alone: the minute and the weather stay.
    const from = panel.mark();
    const hourFrom = player.messages.mark();
    await page.locator('#wHour').fill('5');
    await button(page, 'Sync Świat').click();
    const post = await panel.nextPost(from, '/api/world');
    assert.equal(post.body, '{"hour":5}');
    await player.messages.waitFor(
      (m) => m.kind === 'WorldState' && m.hour === 5 && m.minute === 33 &&
        m.weather_hash === '0x7',
      { from: hourFrom, what: 'the 05:33 world with the weather kept' });
    await waitForText(page.locator('#worldPill'), 'Świat: 05:33');
    assert.equal(await page.locator('#wWeather').inputValue(), '0x7');
  });
});
