// The token form against a server with a configured token, refused commands with their reasons,
// and a server that goes away or freezes.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  expectNone, openPanel, openReady, playerRow, startPlayer, startServer, subset, textOf,
  waitForText,
} from './support.mjs';

const TOKEN = 'tajny-Token_123';
const STATE = {
  pos: [1, 2, 3], vel: [0, 0, 0], heading: 0, ped: '0x0', veh: '0', weapon: '0x0', seat: -128,
  move: 0, hp: 200, vehFlags: 0,
};

describe('with a configured token', () => {
  let server;
  let players = [];

  before(async () => {
    server = await startServer({ env: { DARTEM_WEB_TOKEN: TOKEN } });
    for (const [i, name] of ['Tokenowy', 'Drugi', 'Trzeci', 'Czwarty'].entries()) {
      players.push(await startPlayer(server, name, `127.0.0.${2 + i}`));
      players.at(-1).sendState(STATE);
    }
  });
  after(async () => {
    for (const p of players) await p.stop();
    await server?.stop();
  });

  test('an in-page form asks for the token: no prompt, a wrong one is refused and not kept',
       async (t) => {
    const dialogs = [];
    const panel = await openPanel(t, server, {
      prepare: (page) => page.on('dialog', async (dialog) => {
        dialogs.push(dialog.message());
        await dialog.dismiss();
      }),
    });
    panel.allowConsoleError(/status of 401 \(Unauthorized\)/);
    const { page } = panel;

    // The form, not a prompt; the table says why it is empty although 4 players are on.
    await page.locator('#loginCard').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#tokenInput').getAttribute('type'), 'password');
    await waitForText(page.locator('#playersBody'), 'Brak autoryzacji');
    assert.equal(await textOf(page.locator('#statusPill')), 'Brak autoryzacji');
    // It waits for an answer instead of asking again at every poll.
    const waitFrom = panel.mark();
    await page.waitForTimeout(1500);
    assert.ok(panel.requests.slice(waitFrom).filter((r) => r.path === '/api/state').length <= 1,
              'polls go on while the page waits for a token');

    await page.locator('#tokenInput').fill('zly-token');
    await page.getByRole('button', { name: 'Zaloguj', exact: true }).click();
    await waitForText(page.locator('#loginMsg'), 'Zły token');
    assert.equal(await page.evaluate(() => localStorage.getItem('dartem_web_token')), null);
    assert.equal(await textOf(page.locator('#playersBody')), 'Brak autoryzacji');

    // The right one, with blanks around it, submitted with Enter.
    await page.locator('#tokenInput').fill(`  ${TOKEN}  `);
    await page.locator('#tokenInput').press('Enter');
    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 4`);
    await page.locator('#loginCard').waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => localStorage.getItem('dartem_web_token')), TOKEN);
    assert.equal(await page.locator('#playersBody tr').count(), 4);
    assert.deepEqual(dialogs, []);

    const polls = panel.requests.filter((r) => r.path === '/api/state');
    assert.equal(polls.at(-1).authorization, `Bearer ${TOKEN}`);
    assert.equal(polls[0].authorization, undefined);

    // Commands carry the stored token too.
    const requestsFrom = panel.mark();
    const messagesFrom = players[0].messages.mark();
    await page.locator('#chatMsg').fill('z tokenem');
    await page.getByRole('button', { name: 'Wyślij', exact: true }).click();
    const post = await panel.nextPost(requestsFrom, '/api/chat');
    assert.equal(post.authorization, `Bearer ${TOKEN}`);
    assert.equal(post.status, 200);
    await waitForText(page.locator('#toast'), 'Wysłano!');
    await players[0].messages.waitFor(
      (m) => subset(m, { kind: 'Chat', name: 'SERVER', text: 'z tokenem' }),
      { from: messagesFrom, what: 'the chat line' });

    // The token survives a reload: no form.
    await page.reload();
    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 4`);
    assert.equal(await page.locator('#loginCard').isVisible(), false);

    // "Zapomnij token" forgets it and brings the form back; nothing of the server stays shown
    // and no control can send.
    await page.getByRole('button', { name: 'Zapomnij token', exact: true }).click();
    await page.locator('#loginCard').waitFor({ state: 'visible' });
    assert.equal(await page.evaluate(() => localStorage.getItem('dartem_web_token')), null);
    await waitForText(page.locator('#playersBody'), 'Brak autoryzacji');
    assert.equal(await textOf(page.locator('#loginMsg')),
                 'Serwer wymaga tokenu: wpisz token swojego konta (z dartem-server admin add), ' +
                 'wartość DARTEM_WEB_TOKEN albo, gdy jej nie ustawiono, token wypisany przez ' +
                 'serwer na konsoli przy starcie.');
    assert.deepEqual(await page.evaluate(() => ['protoPill', 'uptimePill', 'mirrorPill',
      'worldPill'].map((id) => document.getElementById(id).textContent)),
    ['Protokół: v-', 'Uptime: 0s', 'Mirror: -', 'Świat: --:--']);
    assert.equal(await textOf(page.locator('#mapScale')), '');
    const forgottenFrom = panel.mark();
    await page.locator('#chatMsg').evaluate((el) => { el.value = 'po wylogowaniu'; });
    // Clicked anyway (Playwright itself sees them as not enabled).
    await page.getByRole('button', { name: 'Wyślij', exact: true }).click({ force: true });
    await page.locator('#targetId').evaluate((el) => { el.value = '1'; });
    await page.getByRole('button', { name: 'Respawn', exact: true }).click({ force: true });
    assert.deepEqual(await page.locator('main button[aria-disabled="true"]').count() > 20, true);
    await page.waitForTimeout(600);
    assert.deepEqual(panel.posts(forgottenFrom), []);
    assert.deepEqual(dialogs, []);
  });
});

describe('refusals and a lost server', () => {
  let server;
  let player;

  before(async () => {
    server = await startServer();
    player = await startPlayer(server, 'Ostatni');
    player.sendState(STATE);
  });
  after(async () => {
    await player?.stop();
    await server?.stop();
  });

  // What the page sends, and the reason in Polish that the refusal must show; nothing may reach
  // the player.
  const REFUSALS = [
    {
      name: 'an impact on nobody',
      fill: { targetId: '7' },
      press: 'Uderz / Postrzel',
      path: '/api/impact',
      body: '{"target_id":7,"damage":25,"weapon":"0x362c337e","bone":-1}',
      toast: 'Błąd: nieprawidłowe uderzenie (gracz, obrażenia, broń lub kość)',
      kind: 'Impact',
    },
    {
      name: 'Respawn for player 55',
      fill: { targetId: '55' },
      press: 'Respawn',
      path: '/api/action',
      body: '{"target_id":55,"action":"respawn"}',
      toast: 'Błąd: nieprawidłowa akcja (nie ma takiego gracza albo zły tekst)',
      kind: 'Action',
    },
    {
      name: 'Respawn for player -3',
      fill: { targetId: '-3' },
      press: 'Respawn',
      path: '/api/action',
      body: '{"target_id":-3,"action":"respawn"}',
      toast: 'Błąd: nieprawidłowa akcja (nie ma takiego gracza albo zły tekst)',
      kind: 'Action',
    },
    {
      name: 'hour 25',
      fill: { wHour: '25', wMin: '0', wWeather: '0' },
      press: 'Sync Świat',
      path: '/api/world',
      body: '{"hour":25,"minute":0,"weather_hash":"0"}',
      toast: 'Błąd: nieprawidłowa godzina, minuta lub pogoda',
      kind: 'WorldState',
    },
    {
      name: 'a weather that is no hash: the time does not apply either',
      fill: { wHour: '7', wMin: '15', wWeather: 'deszcz' },
      press: 'Sync Świat',
      path: '/api/world',
      body: '{"hour":7,"minute":15,"weather_hash":"deszcz"}',
      toast: 'Błąd: nieprawidłowa godzina, minuta lub pogoda',
      kind: 'WorldState',
    },
    {
      name: 'a chat line over 200 bytes stays in the field',
      fill: { chatMsg: 'ż'.repeat(101) },
      press: 'Wyślij',
      path: '/api/chat',
      body: JSON.stringify({ text: 'ż'.repeat(101) }),
      toast: 'Błąd: wiadomość za długa (najwyżej 200 bajtów)',
      kind: 'Chat',
      kept: ['chatMsg', 'ż'.repeat(101)],
    },
  ];

  for (const c of REFUSALS) {
    test(`refused: ${c.name}`, async (t) => {
      const panel = await openReady(t, server, 1);
      panel.allowConsoleError(/status of 400 \(Bad Request\)/);
      const { page } = panel;
      for (const [id, value] of Object.entries(c.fill)) await page.locator('#' + id).fill(value);
      const from = panel.mark();
      const messagesFrom = player.messages.mark();
      await page.getByRole('button', { name: c.press, exact: true }).click();
      const post = await panel.nextPost(from, c.path);
      assert.equal(post.body, c.body);
      assert.equal(post.status, 400);
      await waitForText(page.locator('#toast'), c.toast);
      await page.locator('#toast').waitFor({ state: 'visible' });
      await expectNone(player.messages, (m) => m.kind === c.kind &&
                       !(m.kind === 'WorldState' && m.hour === 12 && m.minute === 0),
                       { from: messagesFrom, ms: 800, what: `a ${c.kind}` });
      assert.equal(await textOf(page.locator('#worldPill')), 'Świat: 12:00');
      if (c.kept) assert.equal(await page.locator('#' + c.kept[0]).inputValue(), c.kept[1]);
      // The refusal goes away by itself, after long enough to be read.
      await page.locator('#toast').waitFor({ state: 'hidden', timeout: 10000 });
    });
  }

  test('chat typed while the server cannot be reached stays in the field', async (t) => {
    const panel = await openReady(t, server, 1, {
      prepare: (page) => page.route('**/api/chat', (route) => route.abort()),
    });
    panel.allowConsoleError(/net::ERR_FAILED/);
    const { page } = panel;
    await page.locator('#chatMsg').fill('nie zgub mnie');
    await page.locator('#chatMsg').press('Enter');
    await waitForText(page.locator('#toast'), 'Błąd: brak połączenia z serwerem');
    assert.equal(await page.locator('#chatMsg').inputValue(), 'nie zgub mnie');
  });

  test('a stopped server turns the status to "Rozłączono" and the table stays', async (t) => {
    const panel = await openReady(t, server, 1);
    // A poll out when the process is killed is reset, or left without an answer; those after it
    // are refused.
    panel.allowConsoleError(/net::ERR_(CONNECTION_REFUSED|CONNECTION_RESET|EMPTY_RESPONSE)/);
    const { page } = panel;
    await playerRow(page, player.id).waitFor();
    await server.stop();
    await waitForText(page.locator('#statusPill'), 'Rozłączono');
    assert.equal(await textOf(playerRow(page, player.id).locator('td').nth(1)), 'Ostatni');
    assert.ok(await page.locator('#playersCard').evaluate((el) => el.classList.contains('stale')));
    assert.equal(await textOf(page.locator('#protoPill')), 'Protokół: v2');
  });
});

describe('a frozen server', () => {
  let server;
  let player;

  before(async () => {
    server = await startServer();
    player = await startPlayer(server, 'Ostatni');
    player.sendState(STATE);
  });
  after(async () => {
    server?.signal('SIGCONT');
    await player?.stop();
    await server?.stop();
  });

  test('a frozen server turns the status red within 2 s, one poll at a time, rows disabled',
       async (t) => {
    // Counts the state requests that are out at the same moment.
    const panel = await openReady(t, server, 1, {
      prepare: (page) => page.addInitScript(() => {
        const fetchAsBefore = window.fetch;
        let out = 0;
        window.mostPollsOut = 0;
        window.fetch = async (...args) => {
          if (!String(args[0]).includes('/api/state')) return fetchAsBefore(...args);
          window.mostPollsOut = Math.max(window.mostPollsOut, ++out);
          try {
            return await fetchAsBefore(...args);
          } finally {
            out--;
          }
        };
      }),
    });
    const { page } = panel;
    await playerRow(page, player.id).waitFor();
    const pill = page.locator('#statusPill');
    assert.equal(await pill.evaluate((el) => getComputedStyle(el).color), 'rgb(56, 211, 153)');

    server.signal('SIGSTOP');
    const frozenAt = Date.now();
    const from = panel.mark();
    // Until the frame that shows it, not until the test has heard of it.
    const tookMs = (await waitForText(pill, 'Rozłączono', 4000)) - frozenAt;
    // A poll in flight when the process stopped, plus the 2 s limit, plus a loaded machine.
    assert.ok(tookMs < 3500, `"Rozłączono" after ${tookMs} ms`);
    assert.equal(await pill.evaluate((el) => getComputedStyle(el).color), 'rgb(252, 165, 165)');
    assert.match(await textOf(page.locator('#lastReportPill')),
                 /^Ostatni raport: \d\d:\d\d:\d\d$/);
    // Stale rows stay visible but cannot be used; the pills say they are old.
    assert.equal(await textOf(playerRow(page, player.id).locator('td').nth(1)), 'Ostatni');
    assert.equal(await playerRow(page, player.id).getByRole('button', { name: 'Kick' })
      .getAttribute('aria-disabled'), 'true');
    assert.ok(await page.locator('#playersCard').evaluate((el) => el.classList.contains('stale')));
    assert.ok(await page.locator('#worldPill').evaluate((el) => el.classList.contains('stale')));
    // A world change clicked now is not sent, then or later.
    const clickedFrom = panel.mark();
    const worldFrom = player.messages.mark();
    await page.locator('#wHour').focus();
    await page.keyboard.type('7');
    assert.equal(await page.locator('#wHour').inputValue(), '12', 'a field that is off takes no typing');
    await page.locator('#wHour').evaluate((el) => { el.value = '7'; });
    await page.evaluate(() => applyWorld());
    await waitForText(page.locator('#toast'), 'Błąd: brak połączenia z serwerem, nic nie wysłano');
    await page.getByRole('button', { name: 'Sync Świat', exact: true }).click({ force: true });

    // Polls do not pile up: never more than one is out at a time, and the next goes out once the
    // one before has timed out. The second since the freeze is the one to see; it comes well
    // within the players' 5 s time-out, which a resumed server would otherwise apply at once.
    const isPoll = (r) => r.path === '/api/state';
    const firstFrozen = await panel.sent(isPoll, { from, what: 'a poll while frozen' });
    await panel.sent(isPoll, { from: panel.requests.indexOf(firstFrozen) + 1,
                               what: 'a second poll while frozen (polling stopped instead of timing out)' });
    const frozenPolls = panel.requests.slice(from).filter(isPoll);
    assert.ok(frozenPolls.length <= 3, `${frozenPolls.length} polls while frozen`);
    assert.equal(await page.evaluate(() => window.mostPollsOut), 1);

    server.signal('SIGCONT');
    await waitForText(pill, `UDP 127.0.0.1:${server.gamePort} | Graczy: 1`, 5000);
    assert.equal(await page.locator('#lastReportPill').isVisible(), false);
    assert.equal(await playerRow(page, player.id).getByRole('button', { name: 'Kick' })
      .getAttribute('aria-disabled'), null);
    assert.deepEqual(panel.posts(clickedFrom), []);
    await expectNone(player.messages, (m) => m.kind === 'WorldState' && m.hour !== 12,
                     { from: worldFrom, ms: 2500, what: 'a world change' });
  });
});
