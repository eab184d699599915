// The page under its own Content-Security-Policy: scripts and style sheets only from the server
// itself, no inline script, handler or style, and no framing by any site. The browser reports
// anything the policy blocks as a console error, which fails a test unless it expects it.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { openPanel, openReady, startPlayer, startServer, textOf, waitForText } from './support.mjs';

const POLICY = "default-src 'none'; script-src 'self'; style-src 'self'; " +
  "img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; " +
  "frame-ancestors 'none'";

// Every policy violation the page sees, as "directive: blocked URI", into `into`.
async function recordViolations(page, into) {
  await page.exposeFunction('reportViolation', (text) => into.push(text));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.reportViolation(`${event.violatedDirective}: ${event.blockedURI}`);
    });
  });
}

describe('the page under its own policy', () => {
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

  test('every file of the page carries the policy, nosniff and no-referrer', async () => {
    for (const file of ['/', '/page/main.js', '/page/app.css']) {
      const response = await fetch(server.url + file);
      assert.equal(response.status, 200, file);
      assert.equal(response.headers.get('content-security-policy'), POLICY, file);
      assert.equal(response.headers.get('x-content-type-options'), 'nosniff', file);
      assert.equal(response.headers.get('referrer-policy'), 'no-referrer', file);
    }
    // The API's replies stay as they were: none of the page's headers.
    const api = await fetch(server.url + '/api/state');
    assert.equal(api.headers.get('content-security-policy'), null);
  });

  test('the page loads, polls and sends with nothing blocked', async (t) => {
    const violations = [];
    const panel = await openReady(t, server, 1, { prepare: (page) => recordViolations(page, violations) });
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

  test('a script smuggled into the page does not run', async (t) => {
    const violations = [];
    const panel = await openReady(t, server, 1, { prepare: (page) => recordViolations(page, violations) });
    panel.allowConsoleError(/Content Security Policy/);
    const { page } = panel;
    // As a name shown with innerHTML somewhere would smuggle it: an inline script and a handler.
    await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.smuggled = "script";';
      document.body.append(script);
      const holder = document.createElement('div');
      holder.innerHTML = '<img src="data:," onload="window.smuggled = \'handler\'">';
      document.body.append(holder);
    });
    const deadline = Date.now() + 5000;
    while (violations.length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.equal(await page.evaluate(() => window.smuggled), undefined);
    assert.deepEqual(violations.map((v) => v.split(':')[0]).sort(),
                     ['script-src-attr', 'script-src-elem']);
  });

  test('no other site can frame the page', async (t) => {
    // Another site on another port of this host, whose page frames the panel.
    const framer = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!DOCTYPE html><title>framer</title><iframe src="${server.url}/" title="panel"></iframe>`);
    });
    await new Promise((resolve) => framer.listen(0, '127.0.0.1', resolve));
    t.after(() => new Promise((resolve) => {
      framer.close(resolve);
      framer.closeAllConnections();
    }));
    const panel = await openPanel(t, server);
    panel.allowConsoleError(/frame-ancestors|Refused to frame/);
    const { page } = panel;
    // The outer page's load waits for its frame's, whether the frame was refused or not.
    await page.goto(`http://127.0.0.1:${framer.address().port}/`, { waitUntil: 'load' });
    const frame = page.frames().find((f) => f !== page.mainFrame());
    assert.ok(frame, 'the frame exists');
    // A refused frame holds the browser's error page: the panel's document never loads in it.
    assert.notEqual(frame.url(), server.url + '/');
    assert.equal(await frame.locator('#playersCard').count(), 0);
  });
});
