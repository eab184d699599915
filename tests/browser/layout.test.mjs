// A full table on a desktop and on a phone (with screenshots kept as artifacts), what the report
// adds (uptime from the process start, version, rate, time connected, rows by id), the fields'
// labels, the toast as a live region, visible focus, and the live map read back from its pixels.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import {
  SERVER_BIN, openReady, playerRow, postJson, saveScreenshot, startPlayer, startServer, textOf,
  waitForText,
} from './support.mjs';

const state = (x, y) => ({
  pos: [x, y, 10], vel: [1, 0, 0], heading: 90, ped: '0x705e61f2', veh: '0xa10bb1f7eda7d841',
  weapon: '0x1b06d571', seat: -1, move: '0x41', hp: 200, vehFlags: 3,
});

const PLAYER_RGB = [91, 140, 255];
const GHOST_RGB = [245, 165, 36];

// The centre of the pixels of exactly that colour on the map, in canvas pixels; null if none.
function blobCentre(page, rgb) {
  return page.locator('#mapCanvas').evaluate((canvas, [r, g, b]) => {
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let sx = 0;
    let sy = 0;
    let n = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] === r && data[i + 1] === g && data[i + 2] === b && data[i + 3] === 255) {
        const p = i / 4;
        sx += p % canvas.width;
        sy += Math.floor(p / canvas.width);
        n++;
      }
    }
    return n ? { x: sx / n, y: sy / n, n, width: canvas.width, height: canvas.height } : null;
  }, rgb);
}

describe('a busy server on a desktop and a phone', () => {
  let server;
  const players = [];

  before(async () => {
    server = await startServer();
    // Joined in an order the player table does not keep, from six addresses.
    for (let i = 0; i < 6; i++) {
      const p = await startPlayer(server, `Gracz${i + 1}`, `127.0.0.${10 + i}`);
      p.sendState(state(100 * i, -50 * i));
      players.push(p);
    }
  });
  after(async () => {
    for (const p of players) await p.stop();
    await server?.stop();
  });

  test('uptime from the process start, version, rows by id, rate and time connected',
       async (t) => {
    // The server has run for a while before the page is first opened.
    await new Promise((resolve) => setTimeout(resolve, 2500));
    const panel = await openReady(t, server, 6);
    const { page } = panel;
    const up = Number((await textOf(page.locator('#uptimePill'))).match(/^Uptime: 0h 0m (\d+)s$/)[1]);
    assert.ok(up >= 2, `uptime ${up} s on the first report`);

    const version = spawnSync(SERVER_BIN, ['--version'], { encoding: 'utf8' }).stdout
      .match(/^dartem-server (\S+) /)[1];
    await waitForText(page.locator('#versionPill'), `Wersja: ${version}`);

    const ids = await page.locator('#playersBody tr td:first-child')
      .evaluateAll((tds) => tds.map((td) => td.textContent));
    assert.deepEqual(ids, ['#1', '#2', '#3', '#4', '#5', '#6']);

    // The test player sends 20 states a second.
    const rate = Number(await textOf(playerRow(page, 3).locator('td[data-label="Pakiety/s"]')));
    assert.ok(rate > 12 && rate < 28, `rate ${rate}`);
    assert.match(await textOf(playerRow(page, 1).locator('td[data-label="Połączony"]')),
                 /^\d+s$/);

    // Hashes fold away and come back.
    const ped = playerRow(page, 1).locator('td[data-label="Ped"]');
    assert.equal(await ped.isVisible(), true);
    await page.locator('#showHashes').uncheck();
    assert.equal(await ped.isVisible(), false);
    await page.locator('#showHashes').check();
    assert.equal(await ped.isVisible(), true);
  });

  test('at 1440 px the table fits and the screenshot is kept', async (t) => {
    const panel = await openReady(t, server, 6, { viewport: { width: 1440, height: 900 } });
    const { page } = panel;
    await page.locator('#bansBody').waitFor();
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 1440),
              'the page scrolls sideways');
    // However wide the values, every row's buttons are inside the card, none hidden under it.
    const card = await page.locator('#playersCard').boundingBox();
    for (const p of players) {
      const ban = await playerRow(page, p.id).getByRole('button', { name: 'Ban' }).boundingBox();
      assert.ok(ban.x >= card.x && ban.x + ban.width <= card.x + card.width,
                `Ban of #${p.id} at ${ban.x}..${ban.x + ban.width}, card ends at ${card.x + card.width}`);
    }
    await saveScreenshot(page, 'panel-1440.png');
  });

  test('at 390 px every row and its buttons are in reach, 40 px high, nothing scrolls sideways',
       async (t) => {
    const panel = await openReady(t, server, 6, { viewport: { width: 390, height: 844 } });
    const { page } = panel;
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390),
              'the page scrolls sideways');
    for (const p of players) {
      const boxes = await playerRow(page, p.id).locator('button:not([hidden])').evaluateAll((bs) => bs.map(
        (b) => { const r = b.getBoundingClientRect(); return [b.textContent, r.left, r.right, r.height]; }));
      assert.deepEqual(boxes.map((b) => b[0]),
                       ['Heal', 'Auto', 'Kopiuj IP', 'Wiadomość', 'Ostrzeż', 'Kick', 'Ban']);
      for (const [name, left, right, height] of boxes) {
        assert.ok(left >= 0 && right <= 390, `${name} of #${p.id} at ${left}..${right}`);
        assert.ok(height >= 40, `${name} of #${p.id} is ${height} px high`);
      }
    }
    // Every value of a row is labelled on the phone.
    assert.equal(await textOf(playerRow(page, 2).locator('td').nth(0)), '#2');
    assert.equal(await playerRow(page, 2).locator('td').nth(0).evaluate(
      (td) => getComputedStyle(td, '::before').content), '"ID"');
    const small = await page.locator('button:visible, input:visible, select:visible')
      .evaluateAll((els) => els.filter((el) => el.type !== 'checkbox')
        .filter((el) => el.getBoundingClientRect().height < 40).map((el) => el.id || el.textContent));
    assert.deepEqual(small, []);
    await saveScreenshot(page, 'panel-390.png');
  });

  test('every field has a label, the toast is announced and focus is visible', async (t) => {
    const panel = await openReady(t, server, 6);
    const { page } = panel;
    const unlabelled = await page.locator('input, select, textarea').evaluateAll((els) => els
      .filter((el) => !(el.labels && el.labels.length) && !el.getAttribute('aria-label'))
      .map((el) => el.id));
    assert.deepEqual(unlabelled, []);
    assert.deepEqual(await page.locator('#toast').evaluate((el) => [el.getAttribute('role'),
      el.getAttribute('aria-live')]), ['status', 'polite']);
    await page.locator('#chatMsg').focus();
    await page.keyboard.press('Tab');
    const outline = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return [document.activeElement.textContent, s.outlineStyle, s.outlineWidth];
    });
    assert.deepEqual(outline, ['Wyślij', 'solid', '2px']);
  });
});

describe('the live map', () => {
  let server;
  let player;

  before(async () => {
    server = await startServer({ args: ['--mirror'] });
    player = await startPlayer(server, 'Solo');
    player.sendState(state(100, 200));
  });
  after(async () => {
    await player?.stop();
    await server?.stop();
  });

  test('the player and the ghost are drawn where they stand, and follow the ghost offset',
       async (t) => {
    await postJson(server, '/api/ghost', { offset_x: 4, offset_y: 4, anim_mode: 'follow' });
    const panel = await openReady(t, server, 1);
    const { page } = panel;
    // The report's positions are what the map shows: the ghost 4 m east and 4 m north.
    await page.waitForFunction(() => document.getElementById('mapScale').textContent !== '');
    let me = await blobCentre(page, PLAYER_RGB);
    let ghost = await blobCentre(page, GHOST_RGB);
    assert.ok(me && ghost, 'both dots are drawn');
    const east = ghost.x - me.x;
    const north = me.y - ghost.y;
    assert.ok(east > 20 && Math.abs(east - north) < 2, `ghost at +${east}, +${north}`);
    // Auto-scaled about the middle: the two sit symmetrically around the canvas centre.
    assert.ok(Math.abs((me.x + ghost.x) / 2 - me.width / 2) < 2);
    assert.ok(Math.abs((me.y + ghost.y) / 2 - me.height / 2) < 2);

    // Move the ghost 8 m south of the player: the dot goes straight down.
    await postJson(server, '/api/ghost', { offset_x: 0, offset_y: -8 });
    await panel.polls(panel.mark(), 3);
    me = await blobCentre(page, PLAYER_RGB);
    ghost = await blobCentre(page, GHOST_RGB);
    assert.ok(Math.abs(ghost.x - me.x) < 1.5, `ghost ${ghost.x} vs player ${me.x}`);
    assert.ok(ghost.y - me.y > 20, 'ghost below the player');
    await saveScreenshot(page, 'map-mirror.png');
  });

  test('a lone player sits in the middle of the map', async (t) => {
    const lone = await startServer();
    t.after(() => lone.stop());
    const solo = await startPlayer(lone, 'Sam', '127.0.0.5');
    t.after(() => solo.stop());
    solo.sendState(state(-420, 1370));
    const panel = await openReady(t, lone, 1);
    const { page } = panel;
    await page.waitForFunction(() => document.getElementById('mapScale').textContent !== '');
    const centre = await page.locator('#mapCanvas').evaluate((canvas) => [...canvas.getContext('2d')
      .getImageData(Math.floor(canvas.width / 2), Math.floor(canvas.height / 2), 1, 1).data]);
    assert.deepEqual(centre, [...PLAYER_RGB, 255]);
    const corner = await page.locator('#mapCanvas').evaluate((canvas) => [...canvas.getContext('2d')
      .getImageData(3, 3, 1, 1).data]);
    assert.notDeepEqual(corner.slice(0, 3), PLAYER_RGB);
    assert.equal(await blobCentre(page, GHOST_RGB), null, 'no ghost without mirror mode');
  });
});
