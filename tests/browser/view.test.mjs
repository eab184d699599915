// What the administrator sees: the page as served, its first look, the status pills and the
// players table filled from the real server's state report.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  PAGE_FILE, openPanel, saveScreenshot, startPlayer, startServer, textOf, waitForText,
} from './support.mjs';

const STATE = {
  pos: [100.26, -200.46, 30],
  vel: [1.24, -0.5, 0],
  heading: 45.6,
  ped: '0x705e61f2',
  veh: '0xa10bb1f7eda7d841',
  weapon: '0x1b06d571',
  seat: -1,
  move: '0x41',
  hp: 180,
  vehFlags: 35,
};

function cellTexts(row) {
  return row.locator('td').evaluateAll((cells) => cells.map((td) => td.textContent));
}

describe('admin page view', () => {
  let server;
  let player;

  before(async () => {
    server = await startServer();
  });
  after(async () => {
    await player?.stop();
    await server?.stop();
  });

  test('GET / answers the page file byte for byte', async () => {
    const res = await fetch(server.url + '/');
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'text/html; charset=utf-8');
    const served = Buffer.from(await res.arrayBuffer());
    assert.ok(served.equals(fs.readFileSync(PAGE_FILE)), 'served bytes differ from the file');
  });

  test('before the first report the page shows its initial content', async (t) => {
    const panel = await openPanel(t, server, {
      // Hold every poll unanswered, so the page stays as it was loaded.
      prepare: (page) => page.route('**/api/state', () => {}),
    });
    const { page } = panel;
    await page.waitForLoadState('load');

    assert.equal(await page.title(), 'Dartem MP — Test WebPanel');
    assert.deepEqual(await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name=viewport]')?.content,
      heading: document.querySelector('h1')?.textContent,
    })), {
      lang: 'pl',
      charset: 'UTF-8',
      viewport: 'width=device-width,initial-scale=1',
      heading: 'Dartem VI MP — Admin Panel',
    });

    const pills = await page.evaluate(() => ['statusPill', 'protoPill', 'uptimePill',
      'mirrorPill', 'worldPill'].map((id) => document.getElementById(id).textContent));
    assert.deepEqual(pills, ['Łączenie...', 'Protokół: v-', 'Uptime: 0s', 'Mirror: -',
      'Świat: --:--']);
    // Not green before any report has come.
    assert.ok(!(await page.locator('#statusPill').evaluate((el) => el.classList.contains('ok'))));
    assert.equal(await page.locator('#statusPill').evaluate((el) => getComputedStyle(el).color),
                 'rgb(138, 153, 179)');
    assert.equal(await textOf(page.locator('#versionPill')), 'Wersja: -');

    const headings = await page.locator('th').evaluateAll((ths) => ths.map((th) => th.textContent));
    assert.deepEqual(headings, ['ID', 'Nick', 'IP', 'Pakiety', 'Pozycja', 'Prędkość', 'Hdg',
      'HP', 'Ped', 'Veh', 'Broń', 'Seat', 'Move', 'VehFlags', 'Pakiety/s', 'Połączony', 'Akcje',
      'IP', 'Nick', 'Powód', 'Wygasa', 'Akcje',
      'Nick', 'IP', 'Pierwszy raz', 'Ostatnio', 'Sesje', 'Czas gry', 'Ostrzeżenia', 'Notatki', 'Ban',
      'Akcje', 'Czas', 'Kto', 'Skąd', 'Polecenie', 'Parametry', 'Wynik',
      'Tekst', 'Co ile', 'Stan', 'Zmienił', 'Akcje', 'IP', 'Nick', 'Dodał', 'Akcje']);
    assert.deepEqual(await page.locator('#playersBody td').evaluateAll((tds) => tds.map(
      (td) => [td.textContent, td.colSpan])), [['Brak graczy', 17]]);
    assert.deepEqual(await page.locator('#bansBody td').evaluateAll((tds) => tds.map(
      (td) => [td.textContent, td.colSpan])), [['Brak banów', 5]]);
    assert.deepEqual(await page.locator('#announcementsBody td').evaluateAll((tds) => tds.map(
      (td) => [td.textContent, td.colSpan])), [['Brak ogłoszeń', 5]]);
    assert.deepEqual(await page.locator('#allowedBody td').evaluateAll((tds) => tds.map(
      (td) => [td.textContent, td.colSpan])), [['Brak dozwolonych graczy', 4]]);

    const titles = await page.locator('h2').evaluateAll((hs) => hs.map((h) => h.textContent));
    assert.deepEqual(titles, ['Logowanie', 'Połączeni gracze',
      'Mirror Ghost (#99) — Pozycja, Model, Broń, Animacje', 'Akcje na Graczu / PvP / Świat',
      'Mapa', 'Ostatnia godzina', 'Bany', 'Czat i zdarzenia', 'Historia graczy', 'Dziennik',
      'Ogłoszenia i serwer prywatny']);
    assert.equal(await page.locator('#loginCard').isVisible(), false);

    // id: [type, value, placeholder, title, min, max, step]
    const fields = {
      ox: ['number', '4', '', '', '', '', '0.5'],
      oy: ['number', '4', '', '', '', '', '0.5'],
      oz: ['number', '0', '', '', '', '', '0.5'],
      pedHash: ['text', '', '0 = jak gracz, lub 0x...', '', '', '', ''],
      vehHash: ['text', '', 'follow = jak gracz, 0 = pieszo, lub 0x...', '', '', '', ''],
      weaponHash: ['text', '', 'follow = jak gracz, lub 0x362c337e', '', '', '', ''],
      ghostHp: ['text', '', 'follow lub 0..200', '', '', '', ''],
      targetId: ['number', '0', '', '0 = wszyscy', '0', '', ''],
      giveWeapon: ['text', '0x362c337e', '', '', '', '', ''],
      dmgAmt: ['number', '25', '', '', '1', '500', ''],
      dmgWeapon: ['text', '0x362c337e', '', '', '', '', ''],
      tpCoords: ['text', '', 'x y z (np. -420 1370 4)', '', '', '', ''],
      wHour: ['number', '12', '', '', '0', '23', ''],
      wMin: ['number', '0', '', '', '0', '59', ''],
      wWeather: ['text', '0', 'weather 0x0', '', '', '', ''],
      chatMsg: ['text', '', 'Wiadomość do graczy...', '', '', '', ''],
      announceText: ['text', '', 'gracze zobaczą go na czacie', '', '', '', ''],
      announceMinutes: ['number', '15', '', '', '1', '1440', ''],
      allowIp: ['text', '', 'np. 203.0.113.7', '', '', '', ''],
      allowName: ['text', '', 'opcjonalnie', '', '', '', ''],
    };
    for (const [id, expected] of Object.entries(fields)) {
      const actual = await page.locator('#' + id).evaluate((el) => [el.type, el.value,
        el.placeholder, el.title, el.min, el.max, el.step]);
      assert.deepEqual(actual, expected, `field ${id}`);
    }

    const options = await page.locator('#animMode option').evaluateAll((os) => os.map(
      (o) => [o.value, o.textContent]));
    assert.deepEqual(options, [
      ['follow', 'Follow (jak gracz)'],
      ['stand', 'Stand (stój w miejscu)'],
      ['orbit_walk', 'Orbit Walk (chód w kółko)'],
      ['orbit_run', 'Orbit Run (bieg w kółko)'],
      ['orbit_sprint', 'Orbit Sprint (sprint w kółko)'],
    ]);
    assert.equal(await page.locator('#animMode').inputValue(), 'follow');

    const boxes = await page.locator('input[type=checkbox]').evaluateAll((bs) => bs.map(
      (b) => [b.id, b.closest('label').textContent.trim(), b.checked]));
    assert.deepEqual(boxes, [
      ['showHashes', 'Pokaż hashe', true],
      ['aimOn', 'Celowanie (Aim)', false], ['ragdollOn', 'Ragdoll', false],
      ['vehOverride', 'Nadpisz', false], ['vehEng', 'Silnik', true],
      ['d0', 'D0', false], ['d1', 'D1', false], ['d2', 'D2', false], ['d3', 'D3', false],
      ['d4', 'Maska', false], ['d5', 'Bag.', false],
      ['evChat', 'Czat', true], ['evPresence', 'Wejścia i wyjścia', true],
      ['evModeration', 'Moderacja', true], ['evServer', 'Świat i serwer', true],
      ['announceEnabled', 'Włączone', true],
    ]);

    // Each row: its label (none for the ghost's buttons), then its buttons and their style.
    const rows = await page.locator('.row').evaluateAll((rs) => rs.map((r) => [
      r.querySelector('.label')?.textContent ?? null,
      [...r.querySelectorAll('button')].map(
        (b) => b.textContent + (b.className ? ':' + b.className : '')),
    ]));
    assert.deepEqual(rows, [
      ['Offset X/Y/Z', []],
      ['Tryb ruchu', []],
      ['Ped (64-bit)', []],
      ['Pojazd (64-bit)', ['Auto', 'Pieszo', 'Follow']],
      ['Broń (32-bit)', ['Pistolet', 'Pięści', 'Follow']],
      ['HP Ghosta', ['200 HP', 'Zabij (0):danger', 'Follow']],
      ['Stany peda', []],
      ['Drzwi/Silnik', []],
      [null, ['Zastosuj Ghost:primary', 'Skok', 'Wspinaczka', 'Przeładuj', 'Strzał', 'Reset']],
      ['Target ID', ['Skocz', 'Respawn', 'Clear Tasks']],
      ['Daj broń', ['Daj broń']],
      ['Zadaj DMG (PvP)', ['Uderz / Postrzel:danger']],
      ['Teleport', ['Teleportuj']],
      ['Czas (GG:MM)', ['Sync Świat:primary']],
      ['Restart serwera', ['Zleć restart:danger']],
      ['Chat serwera', ['Wyślij']],
    ]);

    const toast = page.locator('#toast');
    assert.equal(await toast.isVisible(), false);
    assert.deepEqual(await toast.evaluate((el) => {
      const s = getComputedStyle(el);
      return [s.position, s.right !== 'auto', s.bottom !== 'auto', s.transitionDuration];
    }), ['fixed', true, true, '0.2s, 0.2s']);

    // Only the page itself, every file of its folder (its style sheet and modules, under /page/)
    // and the state report were asked for, all from the server.
    const asked = [...new Set(panel.requests.map((r) => r.url))];
    const files = fs.readdirSync(path.dirname(PAGE_FILE)).filter((name) => name !== 'index.html')
      .map((name) => server.url + '/page/' + name);
    assert.deepEqual(asked.sort(), [server.url + '/', server.url + '/api/state', ...files].sort());
  });

  test('the dark look: colours, radii, fonts and the card grid', async (t) => {
    const { page } = await openPanel(t, server);
    const look = await page.evaluate(() => {
      const style = (sel) => getComputedStyle(document.querySelector(sel));
      const grid = document.querySelector('#animMode').closest('section').parentElement;
      return {
        background: style('body').backgroundColor,
        padding: [style('body').paddingTop, style('body').paddingLeft, style('body').paddingRight].join(' '),
        text: style('body').color,
        uiFont: style('body').fontFamily.split(',')[0],
        card: style('section').backgroundColor,
        cardBorder: style('section').borderTopColor,
        radius: style('section').borderTopLeftRadius,
        titleCase: style('h2').textTransform,
        titleColour: style('h2').color,
        tableFont: style('table').fontFamily.split(',')[0],
        primary: getComputedStyle(document.querySelector('button.primary')).backgroundColor,
        sideBySide: grid.children[0].offsetTop === grid.children[1].offsetTop,
        scroll: getComputedStyle(document.querySelector('table').parentElement).overflowX,
      };
    });
    assert.deepEqual(look, {
      background: 'rgb(11, 14, 20)',
      padding: '20px 20px 20px',
      text: 'rgb(230, 237, 247)',
      uiFont: 'system-ui',
      card: 'rgb(18, 23, 34)',
      cardBorder: 'rgb(31, 40, 56)',
      radius: '12px',
      titleCase: 'uppercase',
      titleColour: 'rgb(138, 153, 179)',
      tableFont: 'ui-monospace',
      primary: 'rgb(91, 140, 255)',
      sideBySide: true,
      scroll: 'auto',
    });
    // Narrower than two 360 px columns, the two cards stack.
    await page.setViewportSize({ width: 700, height: 900 });
    assert.equal(await page.evaluate(() => {
      const grid = document.querySelector('#animMode').closest('section').parentElement;
      return grid.children[0].offsetTop < grid.children[1].offsetTop;
    }), true);
  });

  test('pills fill within a poll and the player shows with its values', async (t) => {
    player = await startPlayer(server, '<b>Ala</b>');
    player.sendState(STATE);
    const filled = `UDP 127.0.0.1:${server.gamePort} | Graczy: 1`;
    const panel = await openPanel(t, server, {
      // Noted in the page when it happens: the test's own round trips to the browser, slow on a
      // loaded machine, are no part of the page's time.
      prepare: (page) => page.addInitScript((text) => {
        new MutationObserver((changes, observer) => {
          if (document.getElementById('statusPill')?.textContent !== text) return;
          window.statusFilledAt = Date.now();
          observer.disconnect();
        }).observe(document, { subtree: true, childList: true, characterData: true });
      }, filled),
    });
    const { page } = panel;

    await waitForText(page.locator('#statusPill'), filled);
    // The first poll runs at load; some room for a loaded machine.
    const filledAfter = await page.evaluate(() => window.statusFilledAt -
      (performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventStart));
    assert.ok(filledAfter < 1000, `pills filled ${filledAfter} ms after the page loaded`);
    assert.equal(await textOf(page.locator('#protoPill')), 'Protokół: v2');
    assert.match(await textOf(page.locator('#uptimePill')), /^Uptime: 0h 0m \d{1,2}s$/);
    assert.equal(await textOf(page.locator('#mirrorPill')), 'Mirror: OFF');
    assert.equal(await textOf(page.locator('#worldPill')), 'Świat: 12:00');

    const row = page.locator('#playersBody tr');
    await waitForText(row.locator('td').nth(3), /^[1-9]\d*$/);
    const cells = await cellTexts(row);
    const packets = Number(cells[3]);
    assert.ok(packets > 0, 'rx_packets');
    assert.deepEqual(cells, [
      `#${player.id}`, '<b>Ala</b>', player.addr, cells[3], '100.3, -200.5, 30.0',
      '1.2, -0.5, 0.0', '46°', '180', '0x705e61f2', '0xa10bb1f7eda7d841', '0x1b06d571', '-1',
      '0x41', '0x23', cells[14], cells[15], 'HealAutoKopiuj IPWiadomośćOstrzeżKickBan',
    ]);
    assert.match(cells[14], /^\d+\.\d$/);
    assert.match(cells[15], /^\d{1,2}s$/);
    // The name is text, not markup.
    assert.equal(await page.locator('#playersBody b').count(), 0);
    const buttons = await row.locator('button').evaluateAll((bs) => bs.map(
      (b) => [b.textContent, b.className, b.hidden]));
    assert.deepEqual(buttons, [['Heal', '', false], ['Auto', '', false], ['Kopiuj IP', '', false],
      ['Wiadomość', 'needs-store', false], ['Ostrzeż', 'needs-store', false],
      ['Kick', 'danger', false], ['Ban', 'danger', false]]);

    // The counter follows the player's states poll after poll.
    await panel.polls(panel.mark(), 2);
    assert.ok(Number(await textOf(row.locator('td').nth(3))) > packets, 'rx_packets grows');

    await saveScreenshot(page, 'admin-page.png');
  });

  test('uptime splits into hours, minutes and seconds; the version defaults to 2', async (t) => {
    const panel = await openPanel(t, server, {
      // The real report, with a long uptime and without its version.
      // A poll still out when the test ends meets a closed page: nothing to answer then.
      prepare: (page) => page.route('**/api/state', async (route) => {
        try {
          const res = await route.fetch();
          const report = await res.json();
          report.uptime_secs = 3725;
          delete report.protocol_version;
          await route.fulfill({ response: res, json: report });
        } catch {
          // the page has closed
        }
      }),
    });
    await waitForText(panel.page.locator('#uptimePill'), 'Uptime: 1h 2m 5s');
    assert.equal(await textOf(panel.page.locator('#protoPill')), 'Protokół: v2');
  });
});
