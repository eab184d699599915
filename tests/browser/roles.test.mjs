// Named accounts on the page: the header names the login and its role, the page shows exactly the
// controls that role may use (the others are hidden, not only disabled), a moderator's bans are
// held to its limit, and a refused command makes the page read the role again. The accounts are
// made with the server's own `admin add` on a data folder of the test's own.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import {
  SERVER_BIN, axeViolations, confirmWith, openPanel, playerRow, saveScreenshot, startPlayer,
  startServer, subset, textOf, waitForText, WAIT_MS,
} from './support.mjs';

const PANEL_TOKEN = 'panel-Token_789';
const STATE = {
  pos: [3, 4, 0], vel: [0, 0, 0], heading: 0, ped: '0x1', veh: '0', weapon: '0x2', seat: -128,
  move: 0, hp: 200, vehFlags: 0,
};

// An account made as an operator makes it: the token is printed once, on its own line.
async function addAccount(dataDir, name, role) {
  const env = Object.fromEntries(
    Object.entries(process.env).filter(([key]) => !key.startsWith('DARTEM_')));
  const { stdout } = await promisify(execFile)(SERVER_BIN, ['admin', 'add', name, '--role', role],
                                                { env: { ...env, DARTEM_DATA_DIR: dataDir } });
  const token = stdout.split('\n').map((line) => line.trim()).find((line) => /^\S{24,}$/.test(line));
  assert.ok(token, `no token in the output of admin add: ${JSON.stringify(stdout)}`);
  return token;
}

// Opens the page and logs in with `token` through its form, as an operator would.
async function logIn(t, server, token, players, options) {
  const panel = await openPanel(t, server, options);
  panel.allowConsoleError(/status of 401 \(Unauthorized\)/);
  const { page } = panel;
  await page.locator('#tokenInput').fill(token);
  await page.locator('#tokenInput').press('Enter');
  await waitForText(page.locator('#statusPill'),
                    `UDP 127.0.0.1:${server.gamePort} | Graczy: ${players}`);
  return panel;
}

// Every command route, in the route table's order: what an admin may send.
const ADMIN_COMMANDS = ['/api/ghost', '/api/world', '/api/action', '/api/chat', '/api/impact',
  '/api/kick', '/api/ban', '/api/unban', '/api/warn', '/api/note'];

const EVERYONE = ['viewer', 'moderator', 'admin', 'panel'];
const MODERATORS = ['moderator', 'admin', 'panel'];
const ADMINS = ['admin', 'panel'];

// Controls of the page ([selector, caption or null, the logins that see it]); "panel" is
// DARTEM_WEB_TOKEN. What only shows the server's state stays for everyone.
const CONTROLS = [
  ['#views button', 'Gracze', EVERYONE],
  ['#views button', 'Mapa', EVERYONE],
  ['#views button', 'Ostatnia godzina', EVERYONE],
  ['#views button', 'Bany', EVERYONE],
  ['#views button', 'Czat i zdarzenia', EVERYONE],
  ['#views button', 'Historia graczy', EVERYONE],
  ['#views button', 'Dziennik', EVERYONE],
  ['#mapCanvas', null, EVERYONE],
  ['#samplesCanvas', null, EVERYONE],
  ['#playerSearch', null, EVERYONE],
  ['#eventFilter', null, EVERYONE],
  ['#historyForm button', 'Szukaj w historii', EVERYONE],
  ['#playersBody button', 'Kopiuj IP', EVERYONE],
  ['#views button', 'Akcje i świat', MODERATORS],
  ['#chatMsg', null, MODERATORS],
  ['#actionsCard button', 'Wyślij', MODERATORS],
  ['#playersBody button', 'Wiadomość', MODERATORS],
  ['#playersBody button', 'Ostrzeż', MODERATORS],
  ['#playersBody button', 'Kick', MODERATORS],
  ['#playersBody button', 'Ban', MODERATORS],
  ['#historyBody button', 'Notatka', MODERATORS],
  ['#historyBody button', 'Zbanuj adres', MODERATORS],
  ['#views button', 'Ghost', ADMINS],
  ['#ghostCard button', 'Zastosuj Ghost', ADMINS],
  ['#ghostCard button', 'Przeładuj', ADMINS],
  ['#ghostCard button', 'Zabij (0)', ADMINS],
  ['#pedHash', null, ADMINS],
  ['#targetId', null, ADMINS],
  ['#actionsCard button', 'Skocz', ADMINS],
  ['#actionsCard button', 'Respawn', ADMINS],
  ['#actionsCard button', 'Clear Tasks', ADMINS],
  ['#actionsCard button', 'Daj broń', ADMINS],
  ['#actionsCard button', 'Uderz / Postrzel', ADMINS],
  ['#actionsCard button', 'Teleportuj', ADMINS],
  ['#wHour', null, ADMINS],
  ['#actionsCard button', 'Sync Świat', ADMINS],
  ['#playersBody button', 'Heal', ADMINS],
  ['#playersBody button', 'Auto', ADMINS],
  ['#bansBody button', 'Odbanuj', ADMINS],
];

// Which of CONTROLS the page shows, and every control it shows that sends something (named as
// assistive technology names it), in page order.
async function shownControls(page) {
  return page.evaluate((controls) => {
    const shown = (el) => el.checkVisibility();
    const table = controls.map(([selector, caption]) => [...document.querySelectorAll(selector)]
      .some((el) => (caption === null || el.textContent === caption) && shown(el)));
    const senders = [...document.querySelectorAll('main button, main input, main select')]
      .filter((el) => shown(el) && !el.hasAttribute('data-view-only'))
      .map((el) => el.getAttribute('aria-label') || el.id || el.textContent);
    return { table, senders };
  }, CONTROLS.map(([selector, caption]) => [selector, caption]));
}

// What a moderator may send, per player of the table, and below it the chat and the history.
function moderatorSenders(players) {
  const rows = players.flatMap((p) => ['Kopiuj IP', 'Wiadomość', 'Ostrzeż', 'Kick', 'Ban']
    .map((caption) => `${caption} #${p.id} „${p.name}”`));
  return [...rows, 'chatMsg', 'Wyślij', 'Notatka 127.0.0.2 „Ala”', 'Zbanuj adres 127.0.0.2 „Ala”'];
}

describe('an open panel', () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(async () => {
    await server?.stop();
  });

  // On loopback without DARTEM_WEB_TOKEN nobody logs in, and the panel has every right.
  test('says that no token is in use, and offers every control', async (t) => {
    const { page } = await openPanel(t, server);
    await waitForText(page.locator('#whoPill'), 'Bez tokenu: panel (admin)');
    assert.equal(await page.locator('#ghostCard').isVisible(), true);
    assert.equal(await page.locator('#actionsCard button', { hasText: 'Sync Świat' }).isVisible(), true);
  });
});

describe('accounts and roles', () => {
  let server;
  let dataDir;
  const tokens = { panel: PANEL_TOKEN };
  const names = { viewer: 'ola', moderator: 'marek', admin: 'adam', panel: 'panel' };
  const players = [];

  before(async () => {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'dartem-roles-'));
    for (const role of ['viewer', 'moderator', 'admin']) {
      tokens[role] = await addAccount(dataDir, names[role], role);
    }
    server = await startServer({ env: { DARTEM_WEB_TOKEN: PANEL_TOKEN, DARTEM_DATA_DIR: dataDir } });
    for (const [i, name] of ['Ala', 'Bolek'].entries()) {
      const p = await startPlayer(server, name, `127.0.0.${2 + i}`);
      p.name = name;
      p.sendState({ ...STATE, pos: [3 + 10 * i, 4, 0] });
      players.push(p);
    }
    // A ban in the list, so its "Odbanuj" can be looked for.
    const res = await fetch(`${server.url}/api/ban`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${PANEL_TOKEN}` },
      body: JSON.stringify({ ip: '127.0.0.9', minutes: 600, reason: 'stary ban' }),
    });
    assert.equal(res.status, 200);
  });
  after(async () => {
    for (const p of players) await p.stop();
    await server?.stop();
    if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true });
  });

  test('each login is named with its role and sees exactly the controls of that role',
       async (t) => {
    const seen = {};
    for (const login of ['viewer', 'moderator', 'admin', 'panel']) {
      await t.test(login, async (t2) => {
        const panel = await logIn(t2, server, tokens[login], 2);
        const { page } = panel;
        assert.equal(await textOf(page.locator('#whoPill')),
                     `Zalogowano jako ${names[login]} (${login === 'panel' ? 'admin' : login})`);
        await page.locator('#bansBody tr[data-ip="127.0.0.9"]').waitFor();
        // What the login form showed before is gone.
        assert.equal(await textOf(page.locator('#historyBody')), 'Brak wyników');
        await page.locator('#historyQuery').fill('Ala');
        await page.locator('#historyForm button').click();
        await waitForText(page.locator('#historyState'), 'Znaleziono: 1 dla „Ala”.');
        const { table, senders } = await shownControls(page);
        CONTROLS.forEach(([selector, caption, logins], i) => {
          assert.equal(table[i], logins.includes(login),
                       `${selector} ${caption ?? ''}: ${logins.includes(login) ? 'hidden' : 'shown'}`);
        });
        seen[login] = senders;
      });
    }
    assert.deepEqual(seen.viewer, players.map((p) => `Kopiuj IP #${p.id} „${p.name}”`));
    assert.deepEqual(seen.moderator, moderatorSenders(players));
    // An admin account has everything the panel's own token has.
    assert.deepEqual(seen.admin, seen.panel);
  });

  test('another token is asked who it is: a viewer logs out and a moderator logs in',
       async (t) => {
    const panel = await logIn(t, server, tokens.viewer, 2);
    const { page } = panel;
    assert.equal(await textOf(page.locator('#whoPill')), 'Zalogowano jako ola (viewer)');
    assert.equal(await playerRow(page, players[0].id).getByRole('button', { name: /^Kick / }).count(), 0);
    await page.getByRole('button', { name: 'Zapomnij token', exact: true }).click();
    await page.locator('#loginCard').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#whoPill').isVisible(), false);
    await page.locator('#tokenInput').fill(tokens.moderator);
    await page.locator('#tokenInput').press('Enter');
    await waitForText(page.locator('#whoPill'), 'Zalogowano jako marek (moderator)');
    await playerRow(page, players[0].id)
      .getByRole('button', { name: `Kick #${players[0].id} „Ala”`, exact: true }).waitFor();
    assert.equal(await page.locator('#ghostCard').isVisible(), false);
  });

  test('a moderator bans for at most 24 h, never for good, and kicks', async (t) => {
    const targets = [];
    for (const [name, ip] of [['Celina', '127.0.0.4'], ['Darek', '127.0.0.5']]) {
      const p = await startPlayer(server, name, ip);
      p.sendState(STATE);
      players.push(p);
      targets.push(p);
    }
    const [celina, darek] = targets;
    const panel = await logIn(t, server, tokens.moderator, 4);
    const { page } = panel;

    // The dialog asks for minutes within the limit: empty (for good) and 1441 are refused in the
    // dialog, and nothing is sent.
    const from = panel.mark();
    await playerRow(page, celina.id)
      .getByRole('button', { name: `Ban #${celina.id} „Celina”`, exact: true }).click();
    await page.locator('#confirmBox').waitFor({ state: 'visible' });
    const field = page.locator('#confirmMinutes');
    assert.deepEqual(await field.evaluate((el) => [el.required, el.min, el.max, el.placeholder]),
                     [true, '1', '1440', '1–1440']);
    assert.equal(await textOf(page.locator('#confirmMinutesLabel')),
                 'Minuty (od 1 do 1440, najwyżej 24 h)');
    for (const minutes of ['', '1441', '0']) {
      await field.fill(minutes);
      assert.equal(await textOf(page.locator('#confirmDetail')),
                   'Twoja rola banuje najwyżej na 24 h (1440 min) i nie na stałe: podaj minuty ' +
                   'od 1 do 1440.', `minutes ${JSON.stringify(minutes)}`);
      await page.locator('#confirmOk').click();
      assert.equal(await page.locator('#confirmBox').isVisible(), true,
                   `minutes ${JSON.stringify(minutes)} closed the dialog`);
    }
    assert.deepEqual(panel.posts(from), []);
    await saveScreenshot(page, 'roles-moderator-ban-dialog.png');
    const celinaFrom = celina.messages.mark();
    const asked = await confirmWith(page, { fields: { confirmMinutes: '1440', confirmReason: 'Cheat' } });
    assert.match(asked.detail, /^Adres 127\.0\.0\.4 nie wejdzie przez 1440 min, do \d\d:\d\d:\d\d\.$/);
    const ban = await panel.nextPost(from, '/api/ban');
    assert.equal(ban.body, `{"target_id":${celina.id},"minutes":1440,"reason":"Cheat"}`);
    assert.equal(ban.status, 200);
    await celina.messages.waitFor(
      (m) => subset(m, { kind: 'Chat', name: 'SERVER', text: 'Zbanowano na 1440 min: Cheat' }),
      { from: celinaFrom, what: 'the ban reason' });

    // A kick reaches its player, who is told why and removed.
    const kickFrom = panel.mark();
    const darekFrom = darek.messages.mark();
    await playerRow(page, darek.id)
      .getByRole('button', { name: `Kick #${darek.id} „Darek”`, exact: true }).click();
    await confirmWith(page, { fields: { confirmReason: 'Spam' } });
    const kick = await panel.nextPost(kickFrom, '/api/kick');
    assert.equal(kick.status, 200);
    await darek.messages.waitFor(
      (m) => subset(m, { kind: 'Chat', name: 'SERVER', text: 'Wyrzucono z serwera: Spam' }),
      { from: darekFrom, what: 'the kick reason' });
    await server.stdout.waitFor(
      (line) => line.startsWith(`[dartem-server] kicked player #${darek.id} 'Darek' (127.0.0.5:`),
      { what: 'the kick line' });
    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 2`);
  });

  test('a moderator\'s shorter ban over an admin\'s permanent one is refused on the page',
       async (t) => {
    const edek = await startPlayer(server, 'Edek', '127.0.0.7');
    players.push(edek);
    const panel = await logIn(t, server, tokens.moderator, 3);
    panel.allowConsoleError(/status of 403 \(Forbidden\)/);
    const { page } = panel;
    const auth = { Authorization: `Bearer ${PANEL_TOKEN}` };
    // The history holds Edek once the store has written his session.
    const deadline = Date.now() + WAIT_MS;
    for (let found = false; !found;) {
      assert.ok(Date.now() < deadline, 'Edek never reached the history');
      const res = await fetch(`${server.url}/api/players?q=Edek`, { headers: auth });
      found = (await res.json()).players.length === 1;
    }
    await page.locator('#views button[data-view="historyCard"]').click();
    await page.locator('#historyQuery').fill('Edek');
    await page.getByRole('button', { name: 'Szukaj w historii' }).click();
    await waitForText(page.locator('#historyState'), 'Znaleziono: 1 dla „Edek”.');

    // Meanwhile an admin bans the address for good.
    const res = await fetch(`${server.url}/api/ban`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...auth },
      body: JSON.stringify({ ip: '127.0.0.7', reason: 'oszust' }),
    });
    assert.equal(res.status, 200);
    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 2`);

    const from = panel.mark();
    await page.getByRole('button', { name: 'Zbanuj adres 127.0.0.7 „Edek”' }).click();
    await confirmWith(page, { fields: { confirmMinutes: '60', confirmReason: 'spam' } });
    const ban = await panel.nextPost(from, '/api/ban');
    assert.equal(ban.body, '{"ip":"127.0.0.7","minutes":60,"reason":"spam"}');
    assert.equal(ban.status, 403);
    await waitForText(page.locator('#toast'), 'Błąd: brak uprawnień do tego polecenia');
    await saveScreenshot(page, 'roles-moderator-ban-over-admin.png');
    const bans = await (await fetch(`${server.url}/api/bans`, { headers: auth })).json();
    const { reason, expires_in_secs: left, by } = bans.bans.find((b) => b.ip === '127.0.0.7');
    assert.deepEqual({ reason, left, by }, { reason: 'oszust', left: null, by: 'panel' });
  });

  // On a phone, from the view the refused control is in: a view the role still has stays, one
  // it has lost gives way to the players; the focus goes to the title of the view shown.
  const REFUSED = [
    {
      view: 'bansCard', route: '/api/unban', stays: 'bansCard', focus: 'bansTitle',
      press: (page) => page.locator('#bansBody tr[data-ip="127.0.0.9"] button').click(),
      gone: (page) => page.locator('#bansBody tr[data-ip="127.0.0.9"] button'),
    },
    {
      view: 'ghostCard', route: '/api/ghost', stays: 'playersCard', focus: 'playersTitle',
      press: async (page) => {
        await page.locator('#ghostHp').fill('150');
        await page.locator('#ghostCard button', { hasText: 'Zastosuj Ghost' }).click();
      },
      gone: (page) => page.locator('#views button[data-view="ghostCard"]'),
    },
  ];
  for (const c of REFUSED) {
    test(`a refusal (403) of ${c.route} says so and the page reads the role again`, async (t) => {
      const panel = await logIn(t, server, tokens.moderator, 2, {
        viewport: { width: 390, height: 844 },
        // The page is told, once, that this login is an admin: as if the role was lowered later.
        prepare: (page) => page.route('**/api/me', (route) => route.fulfill({
          json: { name: 'marek', role: 'admin', commands: ADMIN_COMMANDS, ban_minutes_max: null },
        })),
      });
      panel.allowConsoleError(/status of 403 \(Forbidden\)/);
      const { page } = panel;
      await waitForText(page.locator('#whoPill'), 'Zalogowano jako marek (admin)');
      await page.unroute('**/api/me');
      await page.locator(`#views button[data-view="${c.view}"]`).click();
      await page.locator('#bansBody tr[data-ip="127.0.0.9"]').waitFor({ state: 'attached' });
      const from = panel.mark();
      await c.press(page);
      const post = await panel.nextPost(from, c.route);
      assert.equal(post.status, 403);
      await waitForText(page.locator('#toast'), 'Błąd: brak uprawnień do tego polecenia');
      await panel.answered((r) => r.path === '/api/me' && r.status === 200,
                           { from: panel.requests.indexOf(post) + 1, what: '/api/me read again' });
      await waitForText(page.locator('#whoPill'), 'Zalogowano jako marek (moderator)');
      await c.gone(page).waitFor({ state: 'hidden' });
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('main .view')]
        .filter((el) => el.checkVisibility()).map((el) => el.id)), [c.stays]);
      assert.equal(await page.evaluate(() => document.activeElement.id), c.focus);
    });
  }

  for (const width of [1440, 390]) {
    test(`axe-core finds nothing for a viewer and a moderator at ${width} px; each role's view`,
         async (t) => {
      for (const login of ['viewer', 'moderator', 'admin']) {
        await t.test(login, async (t2) => {
          const panel = await logIn(t2, server, tokens[login], 2, { viewport: { width, height: 900 } });
          const { page } = panel;
          await page.locator('#bansBody tr[data-ip="127.0.0.9"]').waitFor({ state: 'attached' });
          // On a phone the sections show one at a time: each one this login has is checked.
          const views = width < 640
            ? await page.locator('#views button:visible').evaluateAll((bs) => bs.map((b) => b.dataset.view))
            : [null];
          for (const view of views) {
            if (view) await page.locator(`#views button[data-view="${view}"]`).click();
            if (login !== 'admin') {
              assert.deepEqual(await axeViolations(page), [], `${login}, ${view || 'whole page'}`);
            }
            if (!view || view === 'playersCard' || view === 'actionsCard') {
              await saveScreenshot(page, `roles-${login}-${width}${view ? '-' + view : ''}.png`);
            }
          }
        });
      }
    });
  }
});
