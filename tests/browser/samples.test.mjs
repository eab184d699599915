// What happened while nobody watched: the server samples itself every 10 s whether or not a page
// is open, GET /api/samples gives the last hour, the page draws it and says it in words; a page
// that comes back to a restarted server says so.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  openReady, saveScreenshot, startPlayer, startServer, textOf, waitForText,
} from './support.mjs';

const STATE = {
  pos: [1, 2, 3], vel: [0, 0, 0], heading: 0, ped: '0x1', veh: '0', weapon: '0x2', seat: -128,
  move: 0, hp: 200, vehFlags: 0,
};

describe('the last hour', () => {
  let server;
  const players = [];

  before(async () => {
    server = await startServer();
    for (const [i, name] of ['Pierwszy', 'Drugi'].entries()) {
      const p = await startPlayer(server, name, `127.0.0.${40 + i}`);
      p.sendState(STATE);
      players.push(p);
    }
  });
  after(async () => {
    for (const p of players) await p.stop();
    await server?.stop();
  });

  test('samples taken with no page open are listed, drawn and described', async (t) => {
    // Nobody is looking while the first two samples are due.
    const deadline = Date.now() + 30000;
    let report;
    do {
      await new Promise((resolve) => setTimeout(resolve, 1000));
      report = await (await fetch(server.url + '/api/samples')).json();
    } while (report.samples.length < 2 && Date.now() < deadline);
    assert.equal(report.interval_secs, 10);
    assert.ok(report.samples.length >= 2, `${report.samples.length} samples`);
    const [first, second] = report.samples;
    assert.equal(second.uptime_secs - first.uptime_secs, 10);
    // Two players each send 20 states a second; the second interval is all theirs.
    assert.equal(second.players, 2);
    assert.ok(second.states_per_sec > 34 && second.states_per_sec < 46,
              `${second.states_per_sec} states/s`);
    assert.ok(second.handling_p99_us > 0 && second.handling_p99_us <= 10000,
              `p99 ${second.handling_p99_us} us`);

    for (const width of [1440, 390]) {
      const panel = await openReady(t, server, 2, { viewport: { width, height: 900 } });
      const { page } = panel;
      await page.locator('#views button[data-view="samplesCard"]').click();
      await waitForText(page.locator('#samplesSummary'), /^Ostatnia próbka \(\d\d:\d\d:\d\d\): 2 gracze, /);
      assert.match(await textOf(page.locator('#samplesSummary')),
                   /stanów\/s, obsługa p99 \d+\.\d µs\. Najwięcej w tym czasie: 2 gracze, .* Próbek: \d+ \(co 10 s\)\.$/);
      // The players' band has its line: pixels of the players' colour.
      const drawn = await page.locator('#samplesCanvas').evaluate((c) => {
        const data = c.getContext('2d').getImageData(0, 0, c.width, c.height / 3).data;
        let n = 0;
        for (let i = 0; i < data.length; i += 4) {
          if (Math.abs(data[i] - 91) + Math.abs(data[i + 1] - 140) + Math.abs(data[i + 2] - 255) < 30) n++;
        }
        return n;
      });
      assert.ok(drawn > 5, `${drawn} pixels of the players' line`);
      await saveScreenshot(page, `samples-${width}.png`);
    }
  });

  test('a page that comes back to a restarted server says so; a fresh page does not',
       async (t) => {
    const panel = await openReady(t, server, 2);
    const { page } = panel;
    panel.allowConsoleError(/ERR_CONNECTION_REFUSED|Failed to load resource/);
    assert.equal(await page.locator('#restartNotice').isVisible(), false);
    const ports = { gamePort: server.gamePort, webPort: server.webPort };
    for (const p of players) await p.stop();
    players.length = 0;
    await server.stop();
    await waitForText(page.locator('#statusPill'), 'Rozłączono');
    server = await startServer({ ports });
    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 0`);
    await page.locator('#restartNotice').waitFor({ state: 'visible' });
    assert.match(await textOf(page.locator('#restartText')),
                 /^Serwer uruchomiono ponownie o \d\d:\d\d:\d\d \(poprzednio działał od \d\d:\d\d:\d\d\): /);
    // Seen once: a reload says nothing more.
    await page.getByRole('button', { name: 'Rozumiem' }).click();
    await page.reload();
    await waitForText(page.locator('#statusPill'), `UDP 127.0.0.1:${server.gamePort} | Graczy: 0`);
    await panel.polls(panel.mark(), 3);
    assert.equal(await page.locator('#restartNotice').isVisible(), false);
  });
});
