// The next restart on the page: a scheduled one as a banner with its countdown, skipped with its
// button; one an admin asks from the form, warned to the connected player in Polish, shown with
// its reason and asker, and cancelled with its button, which the player is told too.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openReady, startPlayer, startServer, subset, textOf, waitForText } from './support.mjs';

const STATE = {
  pos: [10, 20, 30], vel: [0, 0, 0], heading: 90, ped: '0x1', veh: '0', weapon: '0x2',
  seat: -128, move: 0, hp: 200, vehFlags: 0,
};

// HH:MM in UTC, `minutes` from now.
function utcTimeIn(minutes) {
  const at = new Date(Date.now() + minutes * 60000);
  return String(at.getUTCHours()).padStart(2, '0') + ':' +
    String(at.getUTCMinutes()).padStart(2, '0');
}

// Waits until the locator's text matches the pattern; the last text read on failure.
async function waitForMatch(locator, pattern, timeout = 5000) {
  const deadline = Date.now() + timeout;
  let text = '';
  while (Date.now() < deadline) {
    text = await textOf(locator);
    if (pattern.test(text)) return text;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.match(text, pattern);
  return text;
}

describe('restart', () => {
  let server;
  let ala;

  before(async () => {
    // Six hours and two minutes ahead, on a clock without summer time.
    server = await startServer({ env: { TZ: 'UTC', DARTEM_RESTART_AT: utcTimeIn(362) } });
    ala = await startPlayer(server, 'Ala', '127.0.0.2');
    ala.sendState(STATE);
  });
  after(async () => {
    await ala?.stop();
    await server?.stop();
  });

  test('an asked restart is warned to the player, shown, and cancelled', async (t) => {
    const { page } = await openReady(t, server, 1);
    const banner = page.locator('#nextRestart');
    const text = page.locator('#nextRestartText');
    await waitForMatch(text, /^Zaplanowany restart serwera za 6:0[0-2]:\d\d$/);

    await page.locator('#restartMinutes').fill('10');
    await page.locator('#restartReason').fill('aktualizacja');
    await page.getByRole('button', { name: 'Zleć restart', exact: true }).click();
    await waitForText(page.locator('#toast'), 'Wysłano!');
    await ala.messages.waitFor((m) => subset(m, {
      kind: 'Chat', player_id: 0, text: 'Restart serwera za 10 minut: aktualizacja',
    }), { what: 'the first warning' });
    await waitForMatch(text, /^Restart serwera za (10:00|9:[0-5]\d) \(aktualizacja\), zlecił: panel$/);
    assert.equal(await banner.getAttribute('role'), 'status');
    // A second later the countdown has moved on.
    const first = await textOf(text);
    await waitForMatch(text, new RegExp('^(?!' + first.replace(/[()]/g, '\\$&') + '$)'));
    assert.equal(await page.locator('#nextRestartSkip').isVisible(), false);

    await page.getByRole('button', { name: 'Odwołaj restart', exact: true }).click();
    await waitForText(page.locator('#toast'), 'Wysłano!');
    await ala.messages.waitFor((m) => subset(m, {
      kind: 'Chat', player_id: 0, text: 'Restart serwera odwołany',
    }), { what: 'the cancellation' });
    await waitForMatch(text, /^Zaplanowany restart serwera za 6:0[0-2]:\d\d$/);
    assert.equal(await page.locator('#nextRestartCancel').isVisible(), false);
  });

  test('the next scheduled restart is skipped; the one a day later shows', async (t) => {
    const { page } = await openReady(t, server, 1);
    const text = page.locator('#nextRestartText');
    await waitForMatch(text, /^Zaplanowany restart serwera za 6:0[0-2]:\d\d$/);
    await page.getByRole('button', { name: 'Pomiń najbliższy zaplanowany restart', exact: true })
      .click();
    await waitForText(page.locator('#toast'), 'Wysłano!');
    await waitForMatch(text, /^Zaplanowany restart serwera za 30:0[0-2]:\d\d$/);
  });
});
