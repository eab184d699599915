// The page under a strict Content-Security-Policy: scripts and style sheets only from the server
// itself, no inline script, handler or style. The server sends no such header yet; the test adds
// it to the page's reply, and the browser reports anything the policy blocks as a console error,
// which fails the test.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openReady, startPlayer, startServer, textOf, waitForText } from './support.mjs';

const POLICY = "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; " +
  "img-src 'self' data:; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

describe("under script-src 'self' and style-src 'self'", () => {
  let server;
  let player;

  before(async () => {
    server = await startServer();
    player = await startPlayer(server, 'Ala');
  });
  after(async () => {
    await player?.stop();
    await server?.stop();
  });

  test('the page loads, polls and sends with nothing blocked', async (t) => {
    const violations = [];
    const panel = await openReady(t, server, 1, {
      prepare: async (page) => {
        await page.route(server.url + '/', async (route) => {
          const response = await route.fetch();
          await route.fulfill({
            response,
            headers: { ...response.headers(), 'content-security-policy': POLICY },
          });
        });
        await page.exposeFunction('reportViolation', (text) => violations.push(text));
        await page.addInitScript(() => {
          document.addEventListener('securitypolicyviolation', (event) => {
            window.reportViolation(`${event.violatedDirective}: ${event.blockedURI}`);
          });
        });
      },
    });
    const { page } = panel;
    // The style sheet applies: the dark background of the cards.
    assert.equal(await page.locator('#playersCard').evaluate((el) => getComputedStyle(el)
      .backgroundColor), 'rgb(18, 23, 34)');
    // The buttons' listeners work: a fill button of the ghost card, and a command that is sent.
    await page.getByRole('button', { name: 'Pieszo', exact: true }).click();
    assert.equal(await page.locator('#vehHash').inputValue(), '0');
    const from = panel.mark();
    await page.locator('#chatMsg').fill('pod CSP');
    await page.getByRole('button', { name: 'Wyślij', exact: true }).click();
    assert.equal((await panel.nextPost(from, '/api/chat')).status, 200);
    await waitForText(page.locator('#toast'), 'Wysłano!');
    // The map's legend keeps its colours, from the style sheet.
    assert.equal(await page.locator('.legend i.ghost').evaluate((el) => getComputedStyle(el)
      .backgroundColor), 'rgb(245, 165, 36)');
    assert.match(await textOf(page.locator('#statusPill')), /Graczy: 1$/);
    assert.deepEqual(violations, []);
  });
});
