// The map with a full server: sixteen players, three of them on almost the same spot and one far
// away. Every player is labelled with its name, no two labels overlap, the group fills the view
// and the far one is an arrow at the edge; the scale is the same both ways; standing players do
// not move on the map; and the positions are a text list too.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openReady, saveScreenshot, startPlayer, startServer, textOf } from './support.mjs';

const PLAYER_RGB = [91, 140, 255];

// 12 on a grid 20 m apart, three within half a metre of each other, one 4 km away.
const SPOTS = [
  ...Array.from({ length: 12 }, (_, i) => [100 + 20 * (i % 4), 200 + 20 * Math.floor(i / 4)]),
  [130, 230], [130.3, 230.2], [129.8, 230.4],
  [3100, -2800],
];

const state = ([x, y]) => ({
  pos: [x, y, 10], vel: [0, 0, 0], heading: 0, ped: '0x1', veh: '0', weapon: '0x2', seat: -128,
  move: 0, hp: 200, vehFlags: 0,
});

function overlaps(a, b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

describe('the map with sixteen players', () => {
  let server;
  const players = [];

  before(async () => {
    server = await startServer();
    for (const [i, spot] of SPOTS.entries()) {
      const p = await startPlayer(server, `Gracz_${String.fromCharCode(65 + i)}`, `127.0.1.${10 + i}`);
      p.sendState(state(spot));
      players.push(p);
    }
  });
  after(async () => {
    for (const p of players) await p.stop();
    await server?.stop();
  });

  for (const width of [1440, 390]) {
    test(`at ${width} px: named labels apart, the group fills the view, the far one an arrow`,
         async (t) => {
      const panel = await openReady(t, server, 16, { viewport: { width, height: 900 } });
      const { page } = panel;
      await page.locator('#views button[data-view="mapCard"]').click();
      await page.waitForFunction(() => lastMapLayout && lastMapLayout.labels.length === 16);
      const layout = await page.evaluate(() => lastMapLayout);

      // Every player has a label with its name, inside the canvas, and none overlaps another.
      const far = players.at(-1);
      assert.equal(layout.labels.length, 16);
      for (const [i, a] of layout.labels.entries()) {
        assert.ok(a.x >= 0 && a.y >= 0 && a.x + a.w <= layout.width && a.y + a.h <= layout.height,
                  `label of #${a.id} leaves the canvas`);
        for (const b of layout.labels.slice(i + 1)) {
          assert.ok(!overlaps(a, b), `labels of #${a.id} and #${b.id} overlap`);
        }
      }
      const dotLabels = layout.dots.map((d) => d.label);
      assert.ok(dotLabels.includes(`#${players[0].id} Gracz_A`), dotLabels.join(', '));
      // The far player is an arrow on the edge that says how far it is.
      assert.deepEqual(layout.arrows.map((a) => a.id), [far.id]);
      assert.match(layout.dots.find((d) => d.id === far.id).label, /^#16 Gracz_P → \d+ m$/);

      // The group spans most of the view along one axis at least.
      const group = layout.dots.filter((d) => !d.arrow);
      const spanX = Math.max(...group.map((d) => d.x)) - Math.min(...group.map((d) => d.x));
      const spanY = Math.max(...group.map((d) => d.y)) - Math.min(...group.map((d) => d.y));
      assert.ok(spanX >= 0.6 * (layout.width - 56) || spanY >= 0.6 * (layout.height - 56),
                `the group spans ${spanX} x ${spanY} px of ${layout.width} x ${layout.height}`);
      // The dots are drawn where the layout says: the pixel at each centre is the player colour.
      const ratio = await page.evaluate(() => window.devicePixelRatio || 1);
      for (const d of group) {
        const rgb = await page.locator('#mapCanvas').evaluate((c, [x, y]) => [...c.getContext('2d')
          .getImageData(x, y, 1, 1).data].slice(0, 3), [Math.round(d.x * ratio), Math.round(d.y * ratio)]);
        // Dots a few tenths of a metre apart overlap: their smoothed edges may shift a channel.
        assert.ok(rgb.every((c, k) => Math.abs(c - PLAYER_RGB[k]) <= 3), `dot of #${d.id}: ${rgb}`);
      }

      // One scale both ways: 20 m east and 20 m north are the same number of pixels, and the
      // caption gives the grid's true step.
      const at = (id) => layout.dots.find((d) => d.id === id);
      const east = at(players[1].id).x - at(players[0].id).x;
      const north = at(players[0].id).y - at(players[4].id).y;
      assert.ok(east > 10 && Math.abs(east - north) < 0.01, `20 m is ${east} px east, ${north} px north`);
      assert.equal(await textOf(page.locator('#mapScale')), `Siatka: ${layout.step} m`);
      assert.match(String(layout.step), /^(1|2|5)0*$|^0\.0*(1|2|5)$/);

      // The text list has every player; the far one is said to be outside the view.
      const items = await page.locator('#mapList li').evaluateAll((lis) => lis.map((li) => li.textContent));
      assert.equal(items.length, 16);
      assert.match(items.find((s) => s.startsWith(`#${far.id} `)), /poza widokiem/);
      assert.equal(items[0], `#${players[0].id} Gracz_A: x 100.0, y 200.0, z 10.0`);

      if (width === 1440) {
        // The full width of the page's content.
        const canvas = await page.locator('#mapCanvas').boundingBox();
        assert.ok(canvas.width > 1300, `the map is ${canvas.width} px wide`);
      }
      await saveScreenshot(page, `map-16-${width}.png`);
    });
  }

  test('standing players stay put on the map; a step inside the view moves only that player',
       async (t) => {
    const panel = await openReady(t, server, 16, { viewport: { width: 1440, height: 900 } });
    const { page } = panel;
    await page.waitForFunction(() => lastMapLayout && lastMapLayout.labels.length === 16);
    const dots = () => page.evaluate(() => Object.fromEntries(lastMapLayout.dots.map((d) => [d.id, [d.x, d.y]])));
    const before = await dots();
    await panel.polls(panel.mark(), 4);
    assert.deepEqual(await dots(), before);
    players[5].sendState(state([SPOTS[5][0] + 3, SPOTS[5][1] + 2]));
    await page.waitForFunction((id) => lastMapLayout.dots.find((d) => d.id === id).x !== 0 &&
      JSON.stringify(lastMapLayout.dots.find((d) => d.id === id)) !== id, players[5].id);
    await page.waitForFunction(([id, x]) => lastMapLayout.dots.find((d) => d.id === id).x !== x,
                               [players[5].id, before[players[5].id][0]]);
    const moved = await dots();
    for (const p of players) {
      if (p === players[5]) continue;
      assert.deepEqual(moved[p.id], before[p.id], `#${p.id} moved on the map`);
    }
    players[5].sendState(state(SPOTS[5]));
  });
});
