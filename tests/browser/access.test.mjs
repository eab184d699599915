// The token prompt against a server with a configured token, a refused command, and a server
// that goes away.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  openPanel, openReady, playerRow, startPlayer, startServer, subset, textOf, waitForText,
} from './support.mjs';

const TOKEN = 'tajny-Token_123';
const STATE = {
  pos: [1, 2, 3], vel: [0, 0, 0], heading: 0, ped: '0x0', veh: '0', weapon: '0x0', seat: -128,
  move: 0, hp: 200, vehFlags: 0,
};

describe('with a configured token', () => {
  let server;
  let player;

  before(async () => {
    server = await startServer({ env: { DARTEM_WEB_TOKEN: TOKEN } });
    player = await startPlayer(server, 'Tokenowy');
    player.sendState(STATE);
  });
  after(async () => {
    await player?.stop();
    await server?.stop();
  });

  test('the page asks for the token each poll until it has the right one', async (t) => {
    // A cancelled prompt, then a wrong answer, then the right one with blanks around it.
    const answers = [null, 'zly-token', `  ${TOKEN}  `];
    const dialogs = [];
    let answeredAt = 0;
    const panel = await openPanel(t, server, {
      prepare: (page) => page.on('dialog', async (dialog) => {
        dialogs.push([dialog.type(), dialog.message(), dialog.defaultValue()]);
        const answer = answers[dialogs.length - 1];
        answeredAt = Date.now();
        if (answer === null || answer === undefined) await dialog.dismiss();
        else await dialog.accept(answer);
      }),
    });
    panel.allowConsoleError(/status of 401 \(Unauthorized\)/);
    const { page } = panel;

    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 1`);
    const filledAfter = Date.now() - answeredAt;
    assert.deepEqual(dialogs, [
      ['prompt', 'Podaj DARTEM_WEB_TOKEN:', ''],
      ['prompt', 'Podaj DARTEM_WEB_TOKEN:', ''],
      ['prompt', 'Podaj DARTEM_WEB_TOKEN:', ''],
    ]);
    // Within a poll of the answer, with some room for a loaded machine.
    assert.ok(filledAfter < 1500, `pills filled ${filledAfter} ms after the answer`);
    assert.equal(await page.evaluate(() => localStorage.getItem('dartem_web_token')), TOKEN);

    const polls = panel.requests.filter((r) => r.path === '/api/state');
    assert.equal(polls.at(-1).authorization, `Bearer ${TOKEN}`);
    assert.equal(polls[0].authorization, undefined);

    // Commands carry the stored token too.
    const requestsFrom = panel.mark();
    const messagesFrom = player.messages.mark();
    await page.locator('#chatMsg').fill('z tokenem');
    await page.getByRole('button', { name: 'Wyślij', exact: true }).click();
    const post = await panel.nextPost(requestsFrom, '/api/chat');
    assert.equal(post.authorization, `Bearer ${TOKEN}`);
    assert.equal(post.status, 200);
    await waitForText(page.locator('#toast'), 'Wysłano!');
    await player.messages.waitFor(
      (m) => subset(m, { kind: 'Chat', name: 'SERVER', text: 'z tokenem' }),
      { from: messagesFrom, what: 'the chat line' });

    // The token survives a reload: no more questions.
    const reloadFrom = panel.mark();
    await page.reload();
    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 1`);
    assert.equal(dialogs.length, 3);
    assert.ok(panel.requests.slice(reloadFrom).filter((r) => r.path === '/api/state')
      .every((r) => r.authorization === `Bearer ${TOKEN}`));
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

  test('a refused command shows "Błąd: 400"', async (t) => {
    const panel = await openReady(t, server, 1);
    panel.allowConsoleError(/status of 400 \(Bad Request\)/);
    const { page } = panel;
    // Nobody has number 7, so the impact is refused.
    await page.locator('#targetId').fill('7');
    const from = panel.mark();
    await page.getByRole('button', { name: 'Uderz / Postrzel', exact: true }).click();
    const post = await panel.nextPost(from, '/api/impact');
    assert.equal(post.body, '{"target_id":7,"damage":25,"weapon":"0x362c337e","bone":-1}');
    assert.equal(post.status, 400);
    await waitForText(page.locator('#toast'), 'Błąd: 400');
    await page.locator('#toast').waitFor({ state: 'visible' });
    // The toast goes away by itself.
    await page.locator('#toast').waitFor({ state: 'hidden', timeout: 4000 });
  });

  test('a stopped server turns the status to "Rozłączono" and the table stays', async (t) => {
    const panel = await openReady(t, server, 1);
    panel.allowConsoleError(/net::ERR_CONNECTION_REFUSED/);
    const { page } = panel;
    await playerRow(page, player.id).waitFor();
    await server.stop();
    await waitForText(page.locator('#statusPill'), 'Rozłączono');
    assert.equal(await textOf(playerRow(page, player.id).locator('td').nth(1)), 'Ostatni');
    assert.equal(await textOf(page.locator('#protoPill')), 'Protokół: v2');
  });
});
