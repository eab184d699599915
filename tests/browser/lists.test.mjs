// The announcements and the allowed players from the page: an announcement added there reaches a
// connected player as a server chat line, is turned off and removed from its row; an address
// added to the private server's list joins, and once removed is refused again.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  confirm, openReady, startPlayer, startServer, subset, textOf, waitForText,
} from './support.mjs';

describe('announcements and the allowed players', () => {
  let server;
  let player;

  before(async () => {
    server = await startServer({ env: { DARTEM_PRIVATE: '1' } });
  });
  after(async () => {
    await player?.stop();
    await server?.stop();
  });

  test('an address added on the page joins, and removed from it is refused', async (t) => {
    const panel = await openReady(t, server, 0);
    const { page } = panel;
    await page.getByRole('button', { name: 'Ogłoszenia i lista graczy' }).click();
    await waitForText(page.locator('#privateState'),
                      'Serwer prywatny (DARTEM_PRIVATE=1): wchodzą tylko adresy z listy.');
    await waitForText(page.locator('#allowedBody'), 'Brak dozwolonych graczy');

    const from = panel.mark();
    await page.locator('#allowIp').fill('127.0.0.2');
    await page.locator('#allowName').fill('Gracz');
    await page.getByRole('button', { name: 'Dodaj do listy' }).click();
    const post = await panel.nextPost(from, '/api/allowed');
    assert.equal(post.body, '{"ip":"127.0.0.2","name":"Gracz"}');
    assert.equal(post.status, 200);
    const row = page.locator('#allowedBody tr[data-key="127.0.0.2"]');
    await row.waitFor();
    assert.deepEqual(
      (await row.locator('td').evaluateAll((tds) => tds.map((td) => td.textContent))).slice(0, 3),
      ['127.0.0.2', 'Gracz', 'panel']);
    assert.equal(await page.locator('#allowIp').inputValue(), '');

    // Listed: the player joins (startPlayer waits for its Welcome).
    player = await startPlayer(server, 'Gracz', '127.0.0.2');
    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 1`);

    const removeFrom = panel.mark();
    await row.getByRole('button', { name: 'Usuń 127.0.0.2' }).click();
    assert.equal(await confirm(page), 'Usunąć 127.0.0.2 z listy dozwolonych graczy?');
    const removed = await panel.nextPost(removeFrom, '/api/allowed/remove');
    assert.equal(removed.body, '{"ip":"127.0.0.2"}');
    assert.equal(removed.status, 200);
    await waitForText(page.locator('#allowedBody'), 'Brak dozwolonych graczy');

    // Not listed any more: another join from the address is refused, and the events say so.
    const refused = await startPlayer(server, 'Obcy', '127.0.0.2', { welcome: false });
    t.after(() => refused.stop());
    await page.getByRole('button', { name: 'Czat i zdarzenia' }).click();
    // The player asks again each second, and each cool-down may add one more such event.
    const refusal = page.locator('#eventsList li', { hasText: 'Obcy (127.0.0.2): private' }).first();
    await refusal.waitFor();
    assert.equal(await textOf(refusal.locator('.kind')), 'Odmowa wejścia');
  });

  test('an announcement added on the page reaches the player, is turned off and removed',
       async (t) => {
    const panel = await openReady(t, server, 1);
    const { page } = panel;
    await page.getByRole('button', { name: 'Ogłoszenia i lista graczy' }).click();
    await waitForText(page.locator('#announcementsBody'), 'Brak ogłoszeń');
    const heard = player.messages.mark();

    const from = panel.mark();
    await page.locator('#announceText').fill('Zapraszamy na Discord!');
    await page.locator('#announceMinutes').fill('1');
    await page.getByRole('button', { name: 'Dodaj ogłoszenie' }).click();
    const post = await panel.nextPost(from, '/api/announcements');
    assert.equal(post.body, '{"text":"Zapraszamy na Discord!","interval_minutes":1,"enabled":true}');
    assert.equal(post.status, 200);
    await player.messages.waitFor(
      (m) => subset(m, { kind: 'Chat', player_id: 0, name: 'SERVER',
                         text: 'Zapraszamy na Discord!' }),
      { from: heard, what: 'the announcement' });

    const row = page.locator('#announcementsBody tr', { hasText: 'Zapraszamy na Discord!' });
    await row.waitFor();
    assert.deepEqual(
      (await row.locator('td').evaluateAll((tds) => tds.map((td) => td.textContent))).slice(0, 4),
      ['Zapraszamy na Discord!', 'co minutę', 'włączone', 'panel']);

    // Changed: turned off from its row.
    const offFrom = panel.mark();
    await row.getByRole('button', { name: 'Wyłącz „Zapraszamy na Discord!”' }).click();
    const off = await panel.nextPost(offFrom, '/api/announcements/update');
    assert.match(off.body, /^\{"id":\d+,"enabled":false\}$/);
    assert.equal(off.status, 200);
    await waitForText(row.locator('td').nth(2), 'wyłączone');
    await row.getByRole('button', { name: 'Włącz „Zapraszamy na Discord!”' }).waitFor();

    const removeFrom = panel.mark();
    await row.getByRole('button', { name: 'Usuń „Zapraszamy na Discord!”' }).click();
    assert.equal(await confirm(page), 'Usunąć ogłoszenie „Zapraszamy na Discord!”?');
    const removed = await panel.nextPost(removeFrom, '/api/announcements/remove');
    assert.equal(removed.body, off.body.replace(',"enabled":false', ''));
    assert.equal(removed.status, 200);
    await waitForText(page.locator('#announcementsBody'), 'Brak ogłoszeń');
    const audit = await (await fetch(`${server.url}/api/audit`)).text();
    for (const route of ['POST \\/api\\/announcements"', 'POST \\/api\\/announcements\\/update"',
                         'POST \\/api\\/announcements\\/remove"']) {
      assert.ok(audit.includes(`"route":"${route}`), `${route} is not in the audit: ${audit}`);
    }
  });
});
