// Bans from the page: the banned player is told why and removed, its address is refused silently
// at the next join, the bans card lists it, and "Odbanuj" lets it back in.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  confirm, confirmWith, expectNone, openPanel, openReady, playerRow, postJson, startPlayer, startServer,
  subset, textOf, waitForText,
} from './support.mjs';

const STATE = {
  pos: [0, 0, 0], vel: [0, 0, 0], heading: 0, ped: '0x0', veh: '0', weapon: '0x0', seat: -128,
  move: 0, hp: 200, vehFlags: 0,
};

// Whether the server keeps its records (bans across restarts, events): the page's texts follow.
async function hasRecords(server) {
  return (await fetch(`${server.url}/api/events?after=0`)).status === 200;
}

describe('bans', () => {
  let server;
  const players = [];

  before(async () => {
    server = await startServer();
    players.push(await startPlayer(server, 'Oszust', '127.0.0.2'));
    players.push(await startPlayer(server, 'Uczciwy', '127.0.0.3'));
    for (const p of players) p.sendState(STATE);
  });
  after(async () => {
    for (const p of players) await p.stop();
    await server?.stop();
  });

  test('Ban asks for minutes and a reason, refuses the address, and Odbanuj lifts it',
       async (t) => {
    const [cheat, honest] = players;
    const panel = await openReady(t, server, 2);
    const { page } = panel;
    await waitForText(page.locator('#bansBody'), 'Brak banów');
    const from = panel.mark();
    const cheatFrom = cheat.messages.mark();
    const honestFrom = honest.messages.mark();

    await playerRow(page, cheat.id).getByRole('button', { name: `Ban #${cheat.id} „Oszust”`, exact: true }).click();
    // The dialog says what is true of this ban: its address, for how long, and that a restart
    // ends it (bans are kept in memory).
    const asked = await confirmWith(page, { fields: { confirmMinutes: '15',
                                                      confirmReason: 'Aimbot' } });
    assert.equal(asked.text, `Zbanować gracza #${cheat.id} „Oszust” (127.0.0.2)?`);
    // In memory a restart ends a ban; a server with its records keeps it.
    assert.match(asked.detail, (await hasRecords(server))
      ? /^Adres 127\.0\.0\.2 nie wejdzie przez 15 min, do \d\d:\d\d:\d\d\.$/
      : /^Adres 127\.0\.0\.2 nie wejdzie przez 15 min, do \d\d:\d\d:\d\d \(restart serwera kończy ban wcześniej\)\.$/);
    assert.equal(asked.button, 'Zbanuj');
    const post = await panel.nextPost(from, '/api/ban');
    assert.equal(post.body, `{"target_id":${cheat.id},"minutes":15,"reason":"Aimbot"}`);
    assert.equal(post.status, 200);
    await waitForText(page.locator('#toast'), 'Wysłano!');

    // The player hears why, then the others hear it left; one console line.
    await cheat.messages.waitFor(
      (m) => subset(m, { kind: 'Chat', player_id: 0, name: 'SERVER',
                         text: 'Zbanowano na 15 min: Aimbot' }),
      { from: cheatFrom, what: 'the ban reason' });
    await honest.messages.waitFor((m) => subset(m, { kind: 'PlayerLeft', player_id: cheat.id }),
                                  { from: honestFrom, what: 'PlayerLeft' });
    await server.stdout.waitFor(
      (line) => line === `[dartem-server] banned 127.0.0.2 (player #${cheat.id} 'Oszust') ` +
                         'for 15 min: Aimbot',
      { what: 'the ban line' });

    // The bans card lists the address with its end.
    const banRow = page.locator('#bansBody tr[data-ip="127.0.0.2"]');
    await banRow.waitFor();
    const cells = await banRow.locator('td').evaluateAll((tds) => tds.map((td) => td.textContent));
    assert.deepEqual(cells.slice(0, 3), ['127.0.0.2', 'Oszust', 'Aimbot']);
    assert.match(cells[3], /^za 1[45]m \d{1,2}s \(\d\d:\d\d:\d\d\)$/);
    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 1`);

    // A new client from the banned address, past the join cool-down, gets nothing at all.
    await page.waitForTimeout(1100);
    const again = await startPlayer(server, 'Oszust2', '127.0.0.2', { welcome: false });
    players.push(again);
    await expectNone(again.messages, (m) => m.kind !== 'Ready', { ms: 1500,
                                                                  what: 'an answer to the join' });
    assert.equal(await textOf(page.locator('#statusPill')),
                 `UDP 127.0.0.1:${server.gamePort} | Graczy: 1`);

    // Odbanuj: the list empties, one console line, and the waiting client gets in.
    const unbanFrom = panel.mark();
    await banRow.getByRole('button', { name: 'Odbanuj 127.0.0.2', exact: true }).click();
    const lift = await panel.nextPost(unbanFrom, '/api/unban');
    assert.equal(lift.body, '{"ip":"127.0.0.2"}');
    assert.equal(lift.status, 200);
    await server.stdout.waitFor((line) => line === '[dartem-server] unbanned 127.0.0.2',
                                { what: 'the unban line' });
    await again.messages.waitFor((m) => m.kind === 'Welcome', { what: 'Welcome after the unban' });
    await waitForText(page.locator('#bansBody'), 'Brak banów');
    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 2`);
  });

  test('a ban without minutes lasts until restart; a refused unban says why', async (t) => {
    const honest = players[1];
    const panel = await openReady(t, server, 2);
    panel.allowConsoleError(/status of 400 \(Bad Request\)/);
    const { page } = panel;
    const from = panel.mark();
    await playerRow(page, honest.id).getByRole('button', { name: `Ban #${honest.id} „Uczciwy”`, exact: true }).click();
    const asked = await confirmWith(page);
    assert.equal(asked.detail,
                 (await hasRecords(server))
                   ? 'Bez minut: ban na stałe, adres 127.0.0.3 nie wejdzie, dopóki nie zostanie odbanowany.'
                   : 'Bez minut: adres 127.0.0.3 nie wejdzie aż do restartu serwera.');
    assert.equal(asked.minutesPlaceholder, (await hasRecords(server)) ? 'na stałe' : 'do restartu');
    const post = await panel.nextPost(from, '/api/ban');
    assert.equal(post.body, `{"target_id":${honest.id}}`);
    const banRow = page.locator('#bansBody tr[data-ip="127.0.0.3"]');
    await banRow.waitFor();
    assert.equal(await textOf(banRow.locator('td').nth(3)),
                 (await hasRecords(server)) ? 'na stałe' : 'do restartu');
    assert.equal(await textOf(banRow.locator('td').nth(2)), '—');
    await server.stdout.waitFor(
      (line) => line === `[dartem-server] banned 127.0.0.3 (player #${honest.id} 'Uczciwy') ` +
                         'permanently',
      { what: 'the ban line' });

    // A second lift finds nothing to lift: it is refused, and the toast says why.
    const unbanFrom = panel.mark();
    await page.evaluate(() => unban('127.0.0.3'));
    await panel.nextPost(unbanFrom, '/api/unban');
    await waitForText(page.locator('#bansBody'), 'Brak banów');
    const secondFrom = panel.mark();
    await page.evaluate(() => unban('127.0.0.3'));
    const second = await panel.nextPost(secondFrom, '/api/unban');
    assert.equal(second.status, 400);
    await waitForText(page.locator('#toast'), 'Błąd: ten adres nie jest zbanowany');
  });

  // The ban list used to be rebuilt at every read, so the focus fell to the page and an unban
  // could not be reached by keyboard.
  test('the focus stays on a ban row across reads, and an unban hands it to the next row',
       async (t) => {
    const banned = [];
    for (const [name, ip] of [['Pierwszy', '127.0.0.4'], ['Drugi', '127.0.0.5']]) {
      const p = await startPlayer(server, name, ip);
      players.push(p);
      banned.push(p);
    }
    const panel = await openPanel(t, server);
    const { page } = panel;
    for (const p of banned) await playerRow(page, p.id).waitFor();
    for (const p of banned) await postJson(server, '/api/ban', { target_id: p.id });
    const first = page.locator('#bansBody tr[data-ip="127.0.0.4"]');
    await page.locator('#bansBody tr[data-ip="127.0.0.5"]').waitFor();
    await first.getByRole('button', { name: 'Odbanuj' }).focus();
    const focused = await page.evaluateHandle(() => document.activeElement);
    // Well past the next few reads of the list.
    const from = panel.mark();
    await panel.answered((r) => r.path === '/api/bans', { from, what: 'a read of the bans' });
    await panel.polls(panel.mark(), 6);
    assert.equal(await page.evaluate((el) => el === document.activeElement, focused), true);
    await page.keyboard.press('Enter');
    await first.waitFor({ state: 'detached' });
    assert.equal(await page.locator('#bansBody tr[data-ip="127.0.0.5"]')
      .getByRole('button', { name: 'Odbanuj' }).evaluate((b) => b === document.activeElement), true);
  });
});
