// Too many wrong tokens from the page's address: the server looks at no token from it for a
// while, and the page says so in Polish, at the login and on a poll of a page already logged in,
// keeps its token and gets back in by itself once the time is up.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openPanel, startServer, textOf, waitForText } from './support.mjs';

const TOKEN = 'blokada-Token_7';
const LOCKED_OUT =
  /^Zbyt wiele nieudanych logowań z tego adresu\. Spróbuj ponownie za ([1-9]|[1-5][0-9]|60) s\.$/;
// The lock-out is a minute from the last guess; a loaded machine gets a little more.
const LOCKOUT_MS = 75000;

// Wrong tokens sent straight to the API from the page's own address, as a guesser beside it would.
async function guess(server, count) {
  for (let i = 0; i < count; i++) {
    const res = await fetch(server.url + '/api/state', {
      headers: { Authorization: `Bearer zgadywany-${i}` },
    });
    assert.equal(res.status, 401);
  }
}

describe('wrong tokens from the page\'s address', () => {
  let server;

  before(async () => {
    server = await startServer({ env: { DARTEM_WEB_TOKEN: TOKEN } });
  });
  after(async () => {
    await server?.stop();
  });

  test('the refusal is shown in Polish with the seconds left, and the page gets back in',
       async (t) => {
    const logged = await openPanel(t, server);
    logged.allowConsoleError(/status of 401 \(Unauthorized\)/);
    logged.allowConsoleError(/status of 429 \(Too Many Requests\)/);
    const { page } = logged;
    await page.locator('#loginCard').waitFor({ state: 'visible' });
    await page.locator('#tokenInput').fill(TOKEN);
    await page.locator('#tokenInput').press('Enter');
    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 0`);

    // Somebody on the same address guesses: the page's next poll is refused.
    await guess(server, 10);
    await waitForText(page.locator('#loginMsg'), LOCKED_OUT);
    await page.locator('#loginCard').waitFor({ state: 'visible' });
    assert.equal(await textOf(page.locator('#statusPill')), 'Adres zablokowany');
    assert.equal(await textOf(page.locator('#playersBody')), 'Adres zablokowany');
    assert.equal(await page.evaluate(() => localStorage.getItem('dartem_web_token')), TOKEN);
    const polled = logged.requests.filter((r) => r.path === '/api/state').at(-1);
    assert.equal(polled.authorization, `Bearer ${TOKEN}`);

    // A fresh page given the right token is told the same at its login.
    const fresh = await openPanel(t, server);
    fresh.allowConsoleError(/status of 401 \(Unauthorized\)/);
    fresh.allowConsoleError(/status of 429 \(Too Many Requests\)/);
    await fresh.page.locator('#loginCard').waitFor({ state: 'visible' });
    await fresh.page.locator('#tokenInput').fill(TOKEN);
    await fresh.page.getByRole('button', { name: 'Zaloguj', exact: true }).click();
    await waitForText(fresh.page.locator('#loginMsg'), LOCKED_OUT);
    assert.match(await textOf(fresh.page.locator('#loginMsg')), LOCKED_OUT);

    // Once the time is up the kept token is looked at again, and it is the right one.
    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 0`,
                      LOCKOUT_MS);
    await page.locator('#loginCard').waitFor({ state: 'hidden' });
    await waitForText(fresh.page.locator('#statusPill'),
                      `UDP 127.0.0.1:${server.gamePort} | Graczy: 0`, LOCKOUT_MS);
  });
});
