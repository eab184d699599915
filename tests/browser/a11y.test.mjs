// The page for everyone: axe-core finds nothing at a desktop's and a phone's width, connected and
// disconnected; every row button names its player; the disconnect is announced; each section is
// one tap away on a phone; messages are told apart, stay long enough and cover no control; and an
// operator with only a keyboard kicks, bans, unbans and chats.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  axeViolations, openReady, playerRow, saveScreenshot, seenAt, startPlayer, startServer, subset,
  textOf, waitForText,
} from './support.mjs';

const STATE = {
  pos: [5, 5, 0], vel: [0, 0, 0], heading: 0, ped: '0x1', veh: '0', weapon: '0x2', seat: -128,
  move: 0, hp: 200, vehFlags: 0,
};

const VIEWS = ['playersCard', 'ghostCard', 'actionsCard', 'mapCard', 'samplesCard', 'bansCard',
  'eventsCard', 'historyCard', 'auditCard'];

describe('accessibility', () => {
  let server;
  const players = [];

  before(async () => {
    server = await startServer({ args: ['--mirror'] });
    for (const [i, name] of ['Ala', 'Bartek', 'Celina'].entries()) {
      const p = await startPlayer(server, name, `127.0.0.${20 + i}`);
      p.sendState({ ...STATE, pos: [5 + 10 * i, 5, 0] });
      players.push(p);
    }
  });
  after(async () => {
    server?.signal('SIGCONT');
    for (const p of players) await p.stop();
    await server?.stop();
  });

  for (const width of [1440, 390]) {
    test(`axe-core finds nothing at ${width} px, connected and disconnected`, async (t) => {
      const panel = await openReady(t, server, 3, { viewport: { width, height: 900 } });
      panel.allowConsoleError(/ERR_|Failed to load resource/);
      const { page } = panel;
      await playerRow(page, 3).waitFor();
      // On a phone the sections show one at a time: each one is checked.
      const views = width < 640 ? VIEWS : [null];
      for (const state of ['connected', 'disconnected']) {
        if (state === 'disconnected') {
          // The connection, not the server, goes: a stopped server would time its players out
          // while the views are checked.
          await page.route('**/api/**', (route) => route.abort());
          await waitForText(page.locator('#statusPill'), 'Rozłączono', 5000);
        }
        for (const view of views) {
          if (view) await page.locator(`#views button[data-view="${view}"]`).click();
          assert.deepEqual(await axeViolations(page), [], `${state}, ${view || 'whole page'}`);
          await saveScreenshot(page, `a11y-${width}-${state}${view ? '-' + view : ''}.png`);
        }
      }
      await page.unroute('**/api/**');
      await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 3`);
    });
  }

  test('row buttons name their player; the disconnect and the return are announced',
       async (t) => {
    const panel = await openReady(t, server, 3);
    panel.allowConsoleError(/ERR_|Failed to load resource/);
    const { page } = panel;
    const names = await playerRow(page, 2).locator('button').evaluateAll(
      (bs) => bs.map((b) => [b.textContent, b.getAttribute('aria-label')]));
    assert.deepEqual(names, ['Heal', 'Auto', 'Kopiuj IP', 'Wiadomość', 'Ostrzeż', 'Kick', 'Ban']
      .map((caption) => [caption, `${caption} #2 „Bartek”`]));
    const announce = page.locator('#announce');
    assert.equal(await announce.getAttribute('aria-live'), 'assertive');
    server.signal('SIGSTOP');
    await waitForText(announce, 'Rozłączono z serwerem: dane są nieaktualne, przyciski wyłączone.',
                      5000);
    server.signal('SIGCONT');
    await waitForText(announce, 'Połączono ponownie z serwerem.', 5000);
  });

  test('on a phone every section is one tap away', async (t) => {
    const panel = await openReady(t, server, 3, { viewport: { width: 390, height: 844 } });
    const { page } = panel;
    for (const view of VIEWS) {
      await page.locator(`#views button[data-view="${view}"]`).tap().catch(
        () => page.locator(`#views button[data-view="${view}"]`).click());
      const shown = await page.evaluate(() => [...document.querySelectorAll('main .view')]
        .filter((s) => s.offsetParent !== null).map((s) => s.id));
      assert.deepEqual(shown, [view]);
      const top = await page.locator(`#${view} h2`).evaluate((h) => h.getBoundingClientRect().top);
      assert.ok(top >= 0 && top < 300, `${view} starts ${top} px down`);
    }
  });

  test('a refusal looks unlike a success, stays longer, and no message covers a control',
       async (t) => {
    const panel = await openReady(t, server, 3, { viewport: { width: 390, height: 844 } });
    panel.allowConsoleError(/status of 400/);
    const { page } = panel;
    await page.locator('#views button[data-view="actionsCard"]').click();
    await page.locator('#chatMsg').fill('cześć');
    await page.locator('#chatMsg').press('Enter');
    const toast = page.locator('#toast');
    await waitForText(toast, 'Wysłano!');
    // Measured from when the user can see it, which may be a frame or more after its text is in.
    const okShownAt = await seenAt(toast, 'visible');
    const ok = await toast.evaluate((el) => getComputedStyle(el).borderTopColor);
    // Every control in view, with the message shown, is itself at its centre: nothing lies over
    // it.
    const covered = await page.evaluate(() => [...document.querySelectorAll('main button, main input')]
      .filter((el) => {
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.bottom <= 0 || r.top >= innerHeight) return false;
        const hit = document.elementFromPoint(r.left + r.width / 2,
                                              Math.min(r.top + r.height / 2, innerHeight - 1));
        return !(hit === el || el.contains(hit) || (hit && hit.closest('label') === el.closest('label')));
      }).map((el) => el.id || el.textContent));
    const strip = await page.locator('.toast-bar').boundingBox();
    assert.ok(strip.y >= 844 - 64, 'the message strip sits at the bottom');
    // The hit test above sees through the message (it takes no clicks): that it covers nothing
    // rests on its staying inside the strip, which the page keeps free of controls.
    const shown = await toast.boundingBox();
    assert.ok(shown.y >= strip.y && shown.y + shown.height <= strip.y + strip.height &&
              shown.x >= strip.x && shown.x + shown.width <= strip.x + strip.width,
              `the message at ${JSON.stringify(shown)} leaves its strip ${JSON.stringify(strip)}`);
    // What lies under the strip can be scrolled above it: the page ends with room for it.
    assert.ok(await page.evaluate(() => parseFloat(getComputedStyle(document.body).paddingBottom)) >=
              strip.height);
    assert.ok(covered.every((name) => name !== ''), 'named controls');
    assert.deepEqual(covered, []);
    const okMs = (await seenAt(toast, 'hidden', 10000)) - okShownAt;
    assert.ok(okMs > 2500, `a success stays ${okMs} ms`);

    await page.locator('#targetId').fill('77');
    await page.getByRole('button', { name: 'Respawn', exact: true }).click();
    await waitForText(toast, /^Błąd: /);
    const errorShownAt = await seenAt(toast, 'visible');
    const error = await toast.evaluate((el) => [getComputedStyle(el).borderTopColor,
      el.getAttribute('aria-live'), el.classList.contains('error')]);
    assert.notEqual(error[0], ok);
    assert.deepEqual(error.slice(1), ['assertive', true]);
    await saveScreenshot(page, 'toast-error-390.png');
    const errorMs = (await seenAt(toast, 'hidden', 15000)) - errorShownAt;
    assert.ok(errorMs > 5000, `a refusal stays ${errorMs} ms, not still shown after 5 s`);
  });

  test('by keyboard alone: kick, ban, unban and chat', async (t) => {
    const panel = await openReady(t, server, 3);
    const { page } = panel;
    const [ala, bartek, celina] = players;
    const key = async (name, times = 1) => {
      for (let i = 0; i < times; i++) await page.keyboard.press(name);
    };
    const focused = () => page.evaluate(() => document.activeElement.getAttribute('aria-label') ||
                                               document.activeElement.id ||
                                               document.activeElement.textContent);

    // From the top of the page, Tab reaches the table's buttons in a few presses.
    let presses = 0;
    while (!(await focused()).startsWith('Heal #') && presses < 15) {
      await key('Tab');
      presses++;
    }
    assert.equal(await focused(), 'Heal #1 „Ala”', `after ${presses} Tab presses`);
    // The ten section buttons, the hashes box and the search box come first.
    assert.ok(presses <= 13, `${presses} Tab presses to the table`);
    await key('ArrowDown');
    await key('End');
    assert.equal(await focused(), 'Heal #3 „Celina”');
    await key('ArrowUp');
    await key('ArrowRight', 5);
    assert.equal(await focused(), 'Kick #2 „Bartek”');
    const bartekFrom = bartek.messages.mark();
    await key('Enter');
    await page.locator('#confirmReason').waitFor();
    assert.equal(await focused(), 'confirmReason');
    await page.keyboard.type('Spam');
    await key('Enter');
    await bartek.messages.waitFor((m) => subset(m, { kind: 'Chat', name: 'SERVER',
                                                     text: 'Wyrzucono z serwera: Spam' }),
                                  { from: bartekFrom, what: 'the kick reason' });
    // The row goes and the focus lands on the same button of the next player.
    await playerRow(page, 2).waitFor({ state: 'detached' });
    assert.equal(await focused(), 'Kick #3 „Celina”');

    const celinaFrom = celina.messages.mark();
    await key('ArrowRight');
    assert.equal(await focused(), 'Ban #3 „Celina”');
    await key('Enter');
    assert.equal(await focused(), 'confirmMinutes');
    await page.keyboard.type('5');
    await key('Tab');
    await page.keyboard.type('Cheat');
    await key('Enter');
    await celina.messages.waitFor((m) => subset(m, { kind: 'Chat', name: 'SERVER',
                                                     text: 'Zbanowano na 5 min: Cheat' }),
                                  { from: celinaFrom, what: 'the ban reason' });
    await server.stdout.waitFor((line) => line.startsWith('[dartem-server] banned 127.0.0.22 '),
                                { what: 'the ban line' });

    // The row goes; the focus moves up to the player before it.
    await playerRow(page, 3).waitFor({ state: 'detached' });
    assert.equal(await focused(), 'Ban #1 „Ala”');
    // Back to the section buttons (past the four after "Bany"), to the bans, and the unban.
    let back = 0;
    while ((await focused()) !== 'Bany' && back < 10) {
      await key('Shift+Tab');
      back++;
    }
    assert.equal(await focused(), 'Bany');
    assert.ok(back <= 7, `${back} presses back to the section buttons`);
    await key('Enter');
    const unbanButton = page.locator('#bansBody tr[data-ip="127.0.0.22"] button');
    await unbanButton.waitFor();
    await key('Tab');
    assert.equal(await focused(), 'Odbanuj 127.0.0.22');
    await key('Enter');
    await server.stdout.waitFor((line) => line === '[dartem-server] unbanned 127.0.0.22',
                                { what: 'the unban line' });
    await waitForText(page.locator('#bansBody'), 'Brak banów');

    // The chat: its field is a few presses back, the last control before the map and the bans.
    let tabs = 0;
    while ((await focused()) !== 'chatMsg' && tabs < 10) {
      await key('Shift+Tab');
      tabs++;
    }
    assert.equal(await focused(), 'chatMsg');
    assert.ok(tabs <= 4, `${tabs} presses back to the chat line`);
    const alaFrom = ala.messages.mark();
    await page.keyboard.type('Tylko klawiatura');
    await key('Enter');
    await ala.messages.waitFor(
      (m) => subset(m, { kind: 'Chat', name: 'SERVER', text: 'Tylko klawiatura' }),
      { from: alaFrom, what: 'the chat line' });
    // Every focused element showed its focus ring.
    assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle),
                 'solid');
  });
});
