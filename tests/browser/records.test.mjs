// Finding players and the server's records: the search box, the capacity, copying an address;
// the live "Czat i zdarzenia" view, "Historia graczy" and "Dziennik", and the per-row
// "Wiadomość" and "Ostrzeż". A server without its records (GET /api/events answers 404) gets
// neither private lines nor warnings from the page, and its views say why they are empty. The
// views themselves are driven here against answers of the records' documented shapes; with a
// server that has them, the last test drives the real binary and asserts what players receive.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  confirmWith, expectNone, openReady, playerRow, saveScreenshot, startPlayer, startServer, subset,
  textOf, waitForText,
} from './support.mjs';

const STATE = {
  pos: [1, 2, 3], vel: [0, 0, 0], heading: 0, ped: '0x1', veh: '0', weapon: '0x2', seat: -128,
  move: 0, hp: 200, vehFlags: 0,
};

const EVENTS = [
  { seq: 1, time: '2026-12-19T11:00:00Z', kind: 'start', player_id: 0, name: '', ip: '', text: '' },
  { seq: 2, time: '2026-12-19T11:00:05Z', kind: 'join', player_id: 1, name: 'Ala', ip: '127.0.0.50', text: '' },
  { seq: 3, time: '2026-12-19T11:00:09Z', kind: 'chat', player_id: 1, name: 'Ala', ip: '127.0.0.50', text: 'cześć <wszystkim>' },
  { seq: 4, time: '2026-12-19T11:01:00Z', kind: 'timeout', player_id: 2, name: 'Zenek', ip: '127.0.0.51', text: '' },
  { seq: 5, time: '2026-12-19T11:02:00Z', kind: 'ban', player_id: 3, name: 'Oszust', ip: '127.0.0.52', text: 'aimbot' },
];

// Answers of the records' routes as the server documents them, served in place of the server's.
async function fakeRecords(page, { events = EVENTS, players = [], audit = [] } = {}) {
  const posts = [];
  await page.route('**/api/events?after=*', (route) => {
    const after = Number(new URL(route.request().url()).searchParams.get('after'));
    route.fulfill({ json: { next: events.at(-1)?.seq ?? 0, events: events.filter((e) => e.seq > after) } });
  });
  await page.route('**/api/audit?after=*', (route) => {
    const after = Number(new URL(route.request().url()).searchParams.get('after'));
    route.fulfill({ json: { next: audit.at(-1)?.seq ?? 0, audit: audit.filter((e) => e.seq > after) } });
  });
  await page.route('**/api/players?q=*', (route) => {
    const q = new URL(route.request().url()).searchParams.get('q');
    route.fulfill({ json: { players: players.filter((p) => p.name.includes(q) || p.ip.includes(q)) } });
  });
  for (const path of ['warn', 'ban', 'chat', 'note']) {
    await page.route(`**/api/${path}`, (route) => {
      posts.push({ path, body: route.request().postData() });
      route.fulfill({ json: { ok: true } });
    });
  }
  return posts;
}

describe('finding players and the records', () => {
  let server;
  const players = [];

  before(async () => {
    server = await startServer();
    for (const [i, name] of ['Ala', 'Bartek', 'Alicja'].entries()) {
      const p = await startPlayer(server, name, `127.0.0.${50 + i}`);
      p.sendState(STATE);
      players.push(p);
    }
  });
  after(async () => {
    for (const p of players) await p.stop();
    await server?.stop();
  });

  test('the search box narrows the table; the capacity; an address copied', async (t) => {
    const panel = await openReady(t, server, 3);
    const { page } = panel;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await waitForText(page.locator('#capacityPill'), 'Miejsca: 3/16');
    const visibleIds = () => page.locator('#playersBody tr:not([hidden]) td:first-child')
      .evaluateAll((tds) => tds.map((td) => td.textContent));
    for (const [text, ids] of [['al', ['#1', '#3']], ['ALI', ['#3']], ['127.0.0.51', ['#2']], ['#3', ['#3']],
      ['nikt', []], ['', ['#1', '#2', '#3']]]) {
      await page.locator('#playerSearch').fill(text);
      assert.deepEqual(await visibleIds(), ids, `search "${text}"`);
    }
    await page.locator('#playerSearch').fill('bar');
    // The filter holds across polls.
    await panel.polls(panel.mark(), 2);
    assert.deepEqual(await visibleIds(), ['#2']);
    assert.equal(await textOf(page.locator('#searchCount')), 'Pasuje: 1 z 3');
    await playerRow(page, 2).getByRole('button', { name: /^Kopiuj IP/ }).click();
    await waitForText(page.locator('#toast'), `Skopiowano adres ${players[1].addr}`);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), players[1].addr);
  });

  // An older server, or one whose answers are replaced here by the 404 such a server gives.
  test('a server without records: no private line or warning offered, the views say why',
       async (t) => {
    const panel = await openReady(t, server, 3, {
      prepare: (page) => page.route(/\/api\/(events|audit|players)\?/, (route) =>
        route.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' })),
    });
    const { page } = panel;
    await waitForText(page.locator('#eventsState'),
                      'Ten serwer nie prowadzi zapisu zdarzeń (brak /api/events).');
    assert.deepEqual(await playerRow(page, 1).locator('button.needs-store').evaluateAll(
      (bs) => bs.map((b) => [b.textContent, b.hidden])), [['Wiadomość', true], ['Ostrzeż', true]]);
    await waitForText(page.locator('#auditState'),
                      'Ten serwer nie prowadzi dziennika poleceń (brak /api/audit).');
    await page.locator('#views button[data-view="historyCard"]').click();
    await page.locator('#historyQuery').fill('Ala');
    await page.locator('#historyQuery').press('Enter');
    await waitForText(page.locator('#historyState'),
                      'Ten serwer nie prowadzi historii graczy (brak /api/players).');
    // Asked once, not at every poll.
    await panel.polls(panel.mark(), 5);
    assert.equal(panel.requests.filter((r) => r.path.startsWith('/api/events')).length, 1);
  });

  test('Czat i zdarzenia: the ring shown with filters, new events added, again after a reload',
       async (t) => {
    const panel = await openReady(t, server, 3, {
      prepare: (page) => fakeRecords(page),
    });
    const { page } = panel;
    const rows = () => page.locator('#eventsList li:not([hidden])')
      .evaluateAll((lis) => lis.map((li) => li.textContent.replace(/^\d\d:\d\d:\d\d /, '')));
    await page.locator('#views button[data-view="eventsCard"]').click();
    await page.waitForFunction(() => document.querySelectorAll('#eventsList li').length === 5);
    assert.deepEqual(await rows(), [
      'Start serwera ', 'Wejście #1 Ala (127.0.0.50)', 'Czat #1 Ala (127.0.0.50): cześć <wszystkim>',
      'Time-out #2 Zenek (127.0.0.51)', 'Ban #3 Oszust (127.0.0.52): aimbot',
    ]);
    assert.equal(await page.locator('#eventsList b, #eventsList wszystkim').count(), 0);
    await page.locator('#evPresence').uncheck();
    await page.locator('#evServer').uncheck();
    assert.deepEqual(await rows(), ['Czat #1 Ala (127.0.0.50): cześć <wszystkim>',
      'Ban #3 Oszust (127.0.0.52): aimbot']);
    await page.locator('#eventFilter').fill('oszust');
    assert.deepEqual(await rows(), ['Ban #3 Oszust (127.0.0.52): aimbot']);
    // Each poll asks only for what came after the last one seen.
    const asked = panel.requests.filter((r) => r.path.startsWith('/api/events')).map((r) => r.path);
    assert.equal(asked[0], '/api/events?after=0');
    assert.ok(asked.slice(1).every((p) => p === '/api/events?after=5'), asked.join(' '));
    await saveScreenshot(page, 'events-1440.png');
    // A reload reads the server's ring again.
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('#eventsList li').length === 5);
  });

  test('Wiadomość and Ostrzeż send their bodies; Historia bans an address; Dziennik lists',
       async (t) => {
    let posts;
    const history = [{ name: 'Zenek', ip: '127.0.0.51', first_seen: '2026-12-18T10:00:00Z',
      last_seen: '2026-12-19T11:01:00Z', sessions: 4, play_secs: 3725, warnings: 1,
      notes: [{ text: 'gada za dużo', by: 'panel', created: '2026-12-19T11:00:00Z' }],
      banned: false }];
    const audit = [{ seq: 1, time: '2026-12-19T11:02:00Z', by: 'panel', from: '127.0.0.1',
      route: 'POST /api/ban', params: '{"target_id":3,"reason":"aimbot"}', outcome: 'ok' }];
    const panel = await openReady(t, server, 3, {
      prepare: async (page) => { posts = await fakeRecords(page, { players: history, audit }); },
    });
    const { page } = panel;
    // Each command is answered before the next: the toast of the one before already says
    // "Wysłano!", so only the answer itself tells that this one went out.
    const sent = async (pathname, press, fields) => {
      const from = panel.mark();
      await press.click();
      const asked = await confirmWith(page, { fields });
      await panel.nextPost(from, pathname);
      return asked;
    };
    const message = playerRow(page, 2).getByRole('button', { name: 'Wiadomość #2 „Bartek”' });
    await message.waitFor();
    const asked = await sent('/api/chat', message, { confirmReason: 'Tylko do ciebie' });
    assert.deepEqual([asked.text, asked.button], ['Wiadomość tylko do gracza #2 „Bartek”:', 'Wyślij']);
    await sent('/api/warn', playerRow(page, 3).getByRole('button', { name: 'Ostrzeż #3 „Alicja”' }),
               { confirmReason: 'spam' });
    await page.locator('#views button[data-view="historyCard"]').click();
    await page.locator('#historyQuery').fill('Zen');
    await page.getByRole('button', { name: 'Szukaj w historii' }).click();
    await waitForText(page.locator('#historyState'), 'Znaleziono: 1 dla „Zen”.');
    assert.deepEqual(await page.locator('#historyBody td').evaluateAll((tds) => tds.slice(4, 9)
      .map((td) => td.textContent)), ['4', '1h 2m 5s', '1', 'gada za dużo', 'nie']);
    await sent('/api/note', page.getByRole('button', { name: 'Notatka 127.0.0.51 „Zenek”' }),
               { confirmReason: 'obserwować' });
    await sent('/api/ban', page.getByRole('button', { name: 'Zbanuj adres 127.0.0.51 „Zenek”' }),
               { confirmMinutes: '60', confirmReason: 'wraca' });
    await waitForText(page.locator('#toast'), 'Wysłano!');
    assert.deepEqual(posts, [
      { path: 'chat', body: '{"text":"Tylko do ciebie","target_id":2}' },
      { path: 'warn', body: '{"target_id":3,"reason":"spam"}' },
      { path: 'note', body: '{"name":"Zenek","ip":"127.0.0.51","text":"obserwować"}' },
      { path: 'ban', body: '{"ip":"127.0.0.51","minutes":60,"reason":"wraca"}' },
    ]);
    await page.locator('#views button[data-view="auditCard"]').click();
    await waitForText(page.locator('#auditState'), 'Wpisów: 1, najnowsze na górze.');
    assert.deepEqual((await page.locator('#auditBody td').evaluateAll((tds) => tds.map((td) => td.textContent))).slice(1),
                     ['panel', '127.0.0.1', 'POST /api/ban', '{"target_id":3,"reason":"aimbot"}', 'ok']);
    await saveScreenshot(page, 'history-1440.png');
  });

  test('every view at a desktop\'s and a phone\'s width, kept as screenshots', async (t) => {
    const history = [{ name: 'Zenek', ip: '127.0.0.51', first_seen: '2026-12-18T10:00:00Z',
      last_seen: '2026-12-19T11:01:00Z', sessions: 4, play_secs: 3725, warnings: 1,
      notes: ['gada za dużo'], banned: false }];
    const audit = [{ seq: 1, time: '2026-12-19T11:02:00Z', by: 'panel', from: '127.0.0.1',
      route: 'POST /api/ban', params: '{"target_id":3,"reason":"aimbot"}', outcome: 'ok' }];
    for (const width of [1440, 390]) {
      const panel = await openReady(t, server, 3, {
        viewport: { width, height: 900 },
        prepare: (page) => fakeRecords(page, { players: history, audit }),
      });
      const { page } = panel;
      const views = await page.locator('#views button').evaluateAll(
        (bs) => bs.map((b) => b.dataset.view));
      assert.equal(views.length, 10);
      for (const view of views) {
        await page.locator(`#views button[data-view="${view}"]`).click();
        if (view === 'historyCard') {
          await page.locator('#historyQuery').fill('Zen');
          await page.locator('#historyQuery').press('Enter');
          await waitForText(page.locator('#historyState'), 'Znaleziono: 1 dla „Zen”.');
        }
        await saveScreenshot(page, `view-${width}-${view}.png`);
      }
    }
  });

  test('the real records: a private line reaches only its target, a warning its player, both in '
       + 'the events, the audit and the history', async (t) => {
    const panel = await openReady(t, server, 3);
    const { page } = panel;
    const [ala, bartek, alicja] = players;
    const from = [ala, bartek, alicja].map((p) => p.messages.mark());
    await playerRow(page, bartek.id).getByRole('button', { name: /^Wiadomość/ }).click();
    await confirmWith(page, { fields: { confirmReason: 'Tylko do ciebie' } });
    await bartek.messages.waitFor((m) => subset(m, { kind: 'Chat', name: 'SERVER', text: 'Tylko do ciebie' }),
                                  { from: from[1], what: 'the private line' });
    for (const [i, p] of [[0, ala], [2, alicja]]) {
      await expectNone(p.messages, (m) => m.kind === 'Chat' && m.text === 'Tylko do ciebie',
                       { from: from[i], ms: 800, what: 'the private line elsewhere' });
    }
    await playerRow(page, alicja.id).getByRole('button', { name: /^Ostrzeż/ }).click();
    await confirmWith(page, { fields: { confirmReason: 'spam' } });
    await alicja.messages.waitFor((m) => subset(m, { kind: 'Chat', name: 'SERVER', text: 'Ostrzeżenie: spam' }),
                                  { from: from[2], what: 'the warning' });
    await page.locator('#views button[data-view="eventsCard"]').click();
    await waitForText(page.locator('#eventsList'), /Ostrzeżenie #3 Alicja \(127\.0\.0\.52\): spam/);
    await waitForText(page.locator('#eventsList'), /Czat SERVER: Tylko do ciebie/);
    await page.locator('#views button[data-view="auditCard"]').click();
    await waitForText(page.locator('#auditBody'), /POST \/api\/warn.*"reason":"spam".*ok/);
    await page.locator('#views button[data-view="historyCard"]').click();
    await page.locator('#historyQuery').fill('Alicja');
    await page.locator('#historyQuery').press('Enter');
    await waitForText(page.locator('#historyState'), 'Znaleziono: 1 dla „Alicja”.');
    assert.deepEqual(await page.locator('#historyBody td').evaluateAll((tds) => [tds[0].textContent,
      tds[1].textContent, tds[6].textContent, tds[8].textContent]), ['Alicja', '127.0.0.52', '1', 'nie']);
  });
});
