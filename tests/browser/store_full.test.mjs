// A ban from the page while the server's database takes no writes and the records waiting for
// it have reached their bound: the server refuses it rather than lose it, and the toast says why.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { confirmWith, openReady, playerRow, startPlayer, startServer, waitForText } from './support.mjs';

// Notes sent at most before one must have been refused: each keeps two records (the note and its
// audit entry), and the bound is a few thousand of them.
const NOTES_MOST = 20000;

async function postNote(server, i) {
  const res = await fetch(`${server.url}/api/note`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: 'Gracz', ip: '127.0.0.9', text: `notatka ${i}` }),
  });
  return { status: res.status, body: await res.text() };
}

describe('a database that takes no writes', () => {
  let server;
  let player;
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'dartem-store-full-'));

  before(async () => {
    server = await startServer({ env: { DARTEM_DATA_DIR: folder } });
    player = await startPlayer(server, 'Oszust', '127.0.0.2');
    // The database file gone: every write is refused and waits, retried.
    fs.rmSync(path.join(folder, 'dartem.sqlite3'));
  });
  after(async () => {
    await player?.stop();
    await server?.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  });

  test('a ban is refused and the toast says the server\'s database is unavailable', async (t) => {
    let refused = null;
    for (let i = 0; i < NOTES_MOST && !refused; i++) {
      const reply = await postNote(server, i);
      if (reply.body === '{"error":"store_unavailable"}') refused = reply;
      else if (reply.body !== '{"error":"busy"}') assert.equal(reply.status, 200, reply.body);
    }
    assert.ok(refused, `none of ${NOTES_MOST} notes was refused for the store`);
    assert.equal(refused.status, 503);
    await server.stderr.waitFor((line) => /^\[dartem-server\] store: \d+ failed writes, /.test(line),
                                { what: 'the store failure line' });

    const panel = await openReady(t, server, 1);
    const { page } = panel;
    panel.allowConsoleError(/503/);
    const from = panel.mark();
    await playerRow(page, player.id)
      .getByRole('button', { name: `Ban #${player.id} „Oszust”`, exact: true }).click();
    await confirmWith(page, { fields: { confirmMinutes: '15', confirmReason: 'Aimbot' } });
    const post = await panel.nextPost(from, '/api/ban');
    assert.equal(post.status, 503);
    await waitForText(page.locator('#toast'), 'Błąd: baza serwera niedostępna');
    // Nobody was removed: the ban was not given.
    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 1`);
  });
});
