// The buttons of the actions card and of the player rows: the exact body each one sends, the
// toast, and what the game client receives from the real server as a result. A command for every
// player is asked first, naming itself and the number of players.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  confirm, confirmWith, expectNone, openPanel, openReady, playerRow, postJson, startPlayer,
  startServer, subset, textOf, waitForText,
} from './support.mjs';

const STATE = {
  pos: [10, 20, 30], vel: [0, 0, 0], heading: 90, ped: '0x1', veh: '0', weapon: '0x2',
  seat: -128, move: 0, hp: 200, vehFlags: 0,
};

describe('commands', () => {
  let server;
  let ala;
  let bob;

  before(async () => {
    server = await startServer();
    ala = await startPlayer(server, 'Ala', '127.0.0.2');
    bob = await startPlayer(server, 'Bob', '127.0.0.3');
    ala.sendState(STATE);
    bob.sendState(STATE);
    assert.deepEqual([ala.id, bob.id], [1, 2]);
  });
  after(async () => {
    await ala?.stop();
    await bob?.stop();
    await server?.stop();
  });

  const button = (name) => (page) => page.getByRole('button', { name, exact: true });
  const rowButton = (id, name) => (page) =>
    // Named with their player: "Heal #2 „Bob”".
    playerRow(page, id).getByRole('button', { name: new RegExp(`^${name} #${id} `) });

  // fill: field values typed first; setup: runs before the page opens; then the click, the exact
  // body of the request, and the message the named player must receive afterwards.
  const CASES = [
    {
      name: 'Skocz with Target ID 0 goes to every player',
      fill: { targetId: '0' },
      click: button('Skocz'),
      confirm: ['„Skocz” dla wszystkich graczy naraz: 2 gracze. Wykonać?', 'Skocz: 2 gracze'],
      path: '/api/action',
      body: '{"target_id":0,"action":"jump"}',
      receiver: 'bob',
      message: { kind: 'Action', target_id: 0, action: 'jump' },
    },
    {
      name: 'Respawn for one player',
      fill: { targetId: '2' },
      click: button('Respawn'),
      path: '/api/action',
      body: '{"target_id":2,"action":"respawn"}',
      receiver: 'bob',
      message: { kind: 'Action', target_id: 2, action: 'respawn' },
    },
    {
      name: 'Clear Tasks with an empty Target ID sends target 0',
      fill: { targetId: '' },
      click: button('Clear Tasks'),
      confirm: ['„Clear Tasks” dla wszystkich graczy naraz: 2 gracze. Wykonać?', 'Clear Tasks: 2 gracze'],
      path: '/api/action',
      body: '{"target_id":0,"action":"clear_tasks"}',
      receiver: 'ala',
      message: { kind: 'Action', target_id: 0, action: 'clear_tasks' },
    },
    {
      name: 'Daj broń sends the trimmed weapon field',
      fill: { targetId: '1', giveWeapon: '  0x5595784f  ' },
      click: button('Daj broń'),
      path: '/api/action',
      body: '{"target_id":1,"action":"give_weapon 0x5595784f"}',
      receiver: 'ala',
      message: { kind: 'Action', target_id: 1, action: 'give_weapon 0x5595784f' },
    },
    {
      name: 'Teleportuj with empty coordinates sends "tp "',
      fill: { targetId: '0', tpCoords: '' },
      click: button('Teleportuj'),
      confirm: ['„Teleportuj” dla wszystkich graczy naraz: 2 gracze. Wykonać?', 'Teleportuj: 2 gracze'],
      path: '/api/action',
      body: '{"target_id":0,"action":"tp "}',
      receiver: 'ala',
      message: { kind: 'Action', target_id: 0, action: 'tp ' },
    },
    {
      name: 'Teleportuj with coordinates',
      fill: { targetId: '2', tpCoords: ' -420 1370 4 ' },
      click: button('Teleportuj'),
      path: '/api/action',
      body: '{"target_id":2,"action":"tp -420 1370 4"}',
      receiver: 'bob',
      message: { kind: 'Action', target_id: 2, action: 'tp -420 1370 4' },
    },
    {
      name: 'Uderz / Postrzel with Target ID 0 hits every player after a confirmation',
      fill: { targetId: '0', dmgAmt: '0', dmgWeapon: '0x5595784f' },
      click: button('Uderz / Postrzel'),
      confirm: ['„Uderz / Postrzel” dla wszystkich graczy naraz: 2 gracze. Wykonać?', 'Uderz / Postrzel: 2 gracze'],
      path: '/api/impact',
      body: '{"target_id":0,"damage":25,"weapon":"0x5595784f","bone":-1}',
      receiver: 'bob',
      message: { kind: 'Impact', target_id: 0, damage: 25, weapon_hash: '0x5595784f', bone: -1 },
    },
    {
      name: 'Uderz / Postrzel with empty fields uses every player, damage 25 and the pistol',
      fill: { targetId: '', dmgAmt: '', dmgWeapon: '' },
      click: button('Uderz / Postrzel'),
      confirm: ['„Uderz / Postrzel” dla wszystkich graczy naraz: 2 gracze. Wykonać?', 'Uderz / Postrzel: 2 gracze'],
      path: '/api/impact',
      body: '{"target_id":0,"damage":25,"weapon":"0x362c337e","bone":-1}',
      receiver: 'ala',
      message: { kind: 'Impact', target_id: 0, damage: 25, weapon_hash: '0x362c337e', bone: -1 },
    },
    {
      name: 'Uderz / Postrzel with the given target, damage and weapon',
      fill: { targetId: '2', dmgAmt: '40', dmgWeapon: '0x1b06d571' },
      click: button('Uderz / Postrzel'),
      path: '/api/impact',
      body: '{"target_id":2,"damage":40,"weapon":"0x1b06d571","bone":-1}',
      receiver: 'bob',
      message: { kind: 'Impact', target_id: 2, damage: 40, weapon_hash: '0x1b06d571', bone: -1 },
    },
    {
      name: 'Sync Świat with hour 0 and minute 5',
      fill: { wHour: '0', wMin: '5', wWeather: '0xabc' },
      click: button('Sync Świat'),
      path: '/api/world',
      body: '{"hour":0,"minute":5,"weather_hash":"0xabc"}',
      receiver: 'ala',
      message: { kind: 'WorldState', hour: 0, minute: 5, weather_hash: '0xabc', level: 0 },
      pill: 'Świat: 00:05',
    },
    {
      name: 'Sync Świat with empty fields sends 12:00 and weather "0"',
      setup: async () => {
        const from = ala.messages.mark();
        await postJson(server, '/api/world', { hour: 3, minute: 33, weather_hash: '0x7' });
        await ala.messages.waitFor((m) => subset(m, { kind: 'WorldState', hour: 3, minute: 33 }),
                                   { from, what: 'the 03:33 world' });
      },
      fill: { wHour: '', wMin: '', wWeather: '' },
      click: button('Sync Świat'),
      path: '/api/world',
      body: '{"hour":12,"minute":0,"weather_hash":"0"}',
      receiver: 'ala',
      message: { kind: 'WorldState', hour: 12, minute: 0, weather_hash: '0x0', level: 0 },
      pill: 'Świat: 12:00',
    },
    {
      name: 'Enter in the chat field sends the line',
      fill: { chatMsg: 'Enterem' },
      click: (page) => ({ click: () => page.locator('#chatMsg').press('Enter') }),
      path: '/api/chat',
      body: '{"text":"Enterem"}',
      receiver: 'ala',
      message: { kind: 'Chat', player_id: 0, name: 'SERVER', text: 'Enterem' },
      cleared: 'chatMsg',
    },
    {
      name: 'Wyślij sends the chat line and clears the field',
      fill: { chatMsg: '  Cześć <wszyscy> & "ty"  ' },
      click: button('Wyślij'),
      path: '/api/chat',
      body: '{"text":"Cześć <wszyscy> & \\"ty\\""}',
      receiver: 'bob',
      message: { kind: 'Chat', player_id: 0, name: 'SERVER', text: 'Cześć <wszyscy> & "ty"' },
      cleared: 'chatMsg',
    },
    {
      name: 'Heal in a player row',
      click: rowButton(2, 'Heal'),
      path: '/api/action',
      body: '{"target_id":2,"action":"heal"}',
      receiver: 'bob',
      message: { kind: 'Action', target_id: 2, action: 'heal' },
    },
    {
      name: 'Auto in a player row',
      click: rowButton(1, 'Auto'),
      path: '/api/action',
      body: '{"target_id":1,"action":"car:adder"}',
      receiver: 'ala',
      message: { kind: 'Action', target_id: 1, action: 'car:adder' },
    },
  ];

  for (const c of CASES) {
    test(c.name, async (t) => {
      if (c.setup) await c.setup();
      const panel = await openReady(t, server, 2);
      const { page } = panel;
      for (const [id, value] of Object.entries(c.fill || {})) {
        await page.locator('#' + id).fill(value);
      }

      const receiver = c.receiver === 'ala' ? ala : bob;
      const requestsFrom = panel.mark();
      const messagesFrom = receiver.messages.mark();
      await c.click(page).click();
      if (c.confirm) {
        // Nothing goes out while the question is open.
        await page.locator('#confirmBox').waitFor({ state: 'visible' });
        await panel.polls(panel.mark(), 2);
        assert.deepEqual(panel.posts(requestsFrom), []);
        const asked = await confirmWith(page);
        assert.deepEqual([asked.text, asked.button], c.confirm);
      }

      const post = await panel.nextPost(requestsFrom, c.path);
      assert.equal(post.body, c.body);
      assert.equal(post.contentType, 'application/json');
      assert.equal(post.authorization, undefined, 'no token stored, no Authorization header');
      assert.equal(post.status, 200);
      assert.equal(panel.posts(requestsFrom).length, 1, 'one command per click');

      await waitForText(page.locator('#toast'), 'Wysłano!');
      await page.locator('#toast').waitFor({ state: 'visible' });
      await receiver.messages.waitFor((m) => subset(m, c.message),
                                      { from: messagesFrom, what: JSON.stringify(c.message) });
      if (c.cleared) assert.equal(await page.locator('#' + c.cleared).inputValue(), '');
      if (c.pill) await waitForText(page.locator('#worldPill'), c.pill);
    });
  }

  test('every answer is followed at once by a poll; a blank chat sends nothing', async (t) => {
    const panel = await openPanel(t, server, { prepare: (page) => page.clock.install() });
    const { page } = panel;
    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 2`);
    // From here on no timer runs: a poll can only come from a command's answer.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    const from = panel.mark();

    await page.locator('#chatMsg').fill('   ');
    await page.getByRole('button', { name: 'Wyślij', exact: true }).click();
    await page.locator('#targetId').fill('1');
    await page.getByRole('button', { name: 'Skocz', exact: true }).click();

    const post = await panel.nextPost(from, '/api/action');
    assert.deepEqual(panel.posts(from).map((r) => r.path), ['/api/action']);
    const postIndex = panel.requests.indexOf(post);
    await panel.answered((r) => r.method === 'GET' && r.path === '/api/state',
                         { from: postIndex + 1, what: 'the poll after the answer' });
  });

  test('a cancelled confirmation sends nothing and no player receives anything', async (t) => {
    const panel = await openReady(t, server, 2);
    const { page } = panel;
    const from = panel.mark();
    const alaFrom = ala.messages.mark();
    await page.locator('#targetId').fill('0');
    for (const name of ['Skocz', 'Respawn', 'Clear Tasks', 'Daj broń', 'Teleportuj',
      'Uderz / Postrzel']) {
      await page.getByRole('button', { name, exact: true }).click();
      await confirm(page, { accept: false });
    }
    await playerRow(page, 2).getByRole('button', { name: 'Kick #2 „Bob”', exact: true }).click();
    await confirm(page, { accept: false });
    await page.getByRole('button', { name: 'Zabij (0)', exact: true }).click();
    assert.equal(await confirm(page, { accept: false }),
                 'Zabić ghosta (#99)? Jego HP zostanie ustawione na 0.');
    await panel.polls(panel.mark(), 2);
    assert.deepEqual(panel.posts(from), []);
    assert.equal(await page.locator('#ghostHp').inputValue(), 'follow');
    await expectNone(ala.messages, (m) => m.kind === 'Action' || m.kind === 'Impact',
                     { from: alaFrom, ms: 500, what: 'an action or impact' });
  });

  test('Kick asks, tells the kicked player the reason first, and its row goes', async (t) => {
    const panel = await openReady(t, server, 2);
    const { page } = panel;
    await playerRow(page, 1).waitFor();
    const requestsFrom = panel.mark();
    const bobFrom = bob.messages.mark();
    const alaFrom = ala.messages.mark();

    await playerRow(page, 1).getByRole('button', { name: 'Kick #1 „Ala”', exact: true }).click();
    const asked = await confirmWith(page, { fields: { confirmReason: 'Za spam na czacie' } });
    assert.deepEqual([asked.text, asked.button], ['Wyrzucić gracza #1 „Ala”?', 'Wyrzuć']);

    const post = await panel.nextPost(requestsFrom, '/api/kick');
    assert.equal(post.body, '{"target_id":1,"reason":"Za spam na czacie"}');
    assert.equal(post.status, 200);
    await ala.messages.waitFor(
      (m) => subset(m, { kind: 'Chat', player_id: 0, name: 'SERVER',
                         text: 'Wyrzucono z serwera: Za spam na czacie' }),
      { from: alaFrom, what: 'the kick reason' });
    await bob.messages.waitFor((m) => subset(m, { kind: 'PlayerLeft', player_id: 1 }),
                               { from: bobFrom, what: 'PlayerLeft for #1' });
    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 1`);
    assert.deepEqual(await page.locator('#playersBody tr td:first-child').evaluateAll(
      (tds) => tds.map((td) => td.textContent)), ['#2']);
    // The focus went with the operator to the same button of the next row, not to the page.
    assert.equal(await playerRow(page, 2).getByRole('button', { name: 'Kick #2 „Bob”', exact: true })
      .evaluate((b) => b === document.activeElement), true);
    assert.equal(await textOf(page.locator('#toast')), 'Wysłano!');
    await server.stdout.waitFor(
      (line) => line.startsWith("[dartem-server] kicked player #1 'Ala' (127.0.0.2:") &&
                line.endsWith('): Za spam na czacie'),
      { what: 'the kick line' });
  });
});
