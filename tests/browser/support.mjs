// What the browser tests share: free loopback ports, the real server binary, the protocol test
// player, and Chromium (from the PATH) with the admin page open and everything it does recorded.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';

import {
  freeTcpPort, freeUdpPort, Lines, ROOT as root, SERVER_BIN, stopChild, WAIT_MS,
  waitForServerReady,
} from '../node/children.mjs';

export { freeTcpPort, freeUdpPort, SERVER_BIN, WAIT_MS };

export const PLAYER_BIN =
  process.env.DARTEM_UDP_PLAYER_BIN || path.join(root, 'build/release/tests/browser/udp_player');
export const PAGE_FILE = path.join(root, 'apps/server/src/webpanel/page/index.html');
// Screenshots go with the build, where CI keeps its artifacts.
export const ARTIFACTS = path.join(root, 'build', 'browser-artifacts');

const CHROMIUM_ARGS = [
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this directory
    }
  }
  throw new Error(`${name} is not on the PATH (scripts/install-deps installs it)`);
}

export const CHROMIUM = findOnPath('chromium');

// The real server on free loopback ports; `env` adds variables such as DARTEM_WEB_TOKEN. `ports`
// takes those of an earlier server, to start it again where the page knows it.
export async function startServer({ env = {}, args = [], ports = null } = {}) {
  const gamePort = ports ? ports.gamePort : await freeUdpPort();
  const webPort = ports ? ports.webPort : await freeTcpPort();
  const childEnv = Object.fromEntries(
    Object.entries(process.env).filter(([key]) => !key.startsWith('DARTEM_')));
  Object.assign(childEnv, env, {
    DARTEM_MP_PORT: String(gamePort),
    DARTEM_MP_WEB_PORT: String(webPort),
  });
  const child = spawn(SERVER_BIN, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  const stdout = new Lines(child.stdout, 'server stdout');
  const stderr = new Lines(child.stderr, 'server stderr');
  const server = {
    gamePort,
    webPort,
    url: `http://127.0.0.1:${webPort}`,
    stdout,
    stderr,
    // SIGSTOP freezes the process with its sockets open; SIGCONT lets it run on.
    signal: (name) => child.kill(name),
    stop: () => stopChild(child),
  };
  try {
    await waitForServerReady(stdout, { gamePort, webPort });
  } catch (err) {
    await server.stop();
    throw err;
  }
  return server;
}

// A protocol client joined to the server; `messages` holds what it received, one object each.
// With `welcome: false` it only waits for its socket: for a join the server is to refuse.
export async function startPlayer(server, name, sourceIp = '127.0.0.2', { welcome = true } = {}) {
  const child = spawn(PLAYER_BIN, [`127.0.0.1:${server.gamePort}`, name, sourceIp],
                      { stdio: ['pipe', 'pipe', 'inherit'] });
  const messages = new Lines(child.stdout, `player ${name}`, (line) => JSON.parse(line));
  const player = {
    messages,
    sendState(s) {
      const fields = [...s.pos, ...s.vel, s.heading, s.ped, s.veh, s.weapon, s.seat, s.move, s.hp,
                      s.vehFlags];
      child.stdin.write(`state ${fields.join(' ')}\n`);
    },
    stop: () => stopChild(child),
  };
  try {
    player.addr = (await messages.waitFor((m) => m.kind === 'Ready', { what: 'Ready' })).addr;
    if (welcome) {
      player.id = (await messages.waitFor((m) => m.kind === 'Welcome', { what: 'Welcome' }))
                    .player_id;
    }
  } catch (err) {
    await player.stop();
    throw err;
  }
  return player;
}

// Chromium with a fresh profile and the admin page of `server` open. Every request, console
// error and page error is recorded; when the test ends the browser closes and any console or
// page error that the test did not announce with `allowConsoleError` fails it.
// `browserArgs` adds to Chromium's command line (a host's address, a certificate to accept).
export async function openPanel(t, server, { prepare, viewport, browserArgs = [] } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'dartem-browser-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_ARGS, ...browserArgs],
    viewport: viewport || { width: 1400, height: 900 },
  });
  const page = context.pages()[0] || (await context.newPage());
  const panel = {
    page,
    requests: [],
    consoleErrors: [],
    allowed: [],
    allowConsoleError(pattern) {
      this.allowed.push(pattern);
    },
    waiters: new Set(),
    mark() {
      return this.requests.length;
    },
    // The first answered request from index `from` on that `match` accepts.
    answered(match, { from = 0, what = 'an answered request', timeout = WAIT_MS } = {}) {
      return this.sent((r) => r.status !== undefined && match(r), { from, what, timeout });
    },
    // The first request from index `from` on that `match` accepts, answered or not yet.
    sent(match, { from = 0, what = 'a request', timeout = WAIT_MS } = {}) {
      return new Promise((resolve, reject) => {
        const waiter = () => {
          const found = this.requests.slice(from).find(match);
          if (!found) return;
          clearTimeout(timer);
          this.waiters.delete(waiter);
          resolve(found);
        };
        const timer = setTimeout(() => {
          this.waiters.delete(waiter);
          reject(new Error(`did not see ${what} within ${timeout} ms`));
        }, timeout);
        this.waiters.add(waiter);
        waiter();
      });
    },
    nextPost(from, pathname) {
      return this.answered((r) => r.method === 'POST' && r.path === pathname,
                           { from, what: `answered POST ${pathname}` });
    },
    // Resolves once `count` polls from index `from` on have been answered.
    async polls(from, count = 1) {
      let next = from;
      for (let i = 0; i < count; i++) {
        const poll = await this.answered((r) => r.method === 'GET' && r.path === '/api/state',
                                         { from: next, what: 'an answered poll' });
        next = this.requests.indexOf(poll) + 1;
      }
    },
    posts(from = 0) {
      return this.requests.slice(from).filter((r) => r.method === 'POST');
    },
  };

  page.on('console', (msg) => {
    // A server without its records answers 404 to the page's first look at them.
    if (/\/api\/(events\?after=|audit\?after=|players\?q=)/.test(msg.location().url || '') &&
        /404/.test(msg.text())) {
      return;
    }
    if (msg.type() === 'error') panel.consoleErrors.push(msg.text());
  });
  page.on('pageerror', (err) => panel.consoleErrors.push(`page error: ${err.message}`));
  page.on('request', (request) => {
    const url = new URL(request.url());
    const entry = {
      method: request.method(),
      url: request.url(),
      path: url.pathname + url.search,
      body: request.postData(),
    };
    panel.requests.push(entry);
    for (const waiter of [...panel.waiters]) waiter();
    // An entry counts as answered once its status and the headers as sent are both known.
    Promise.all([
      request.allHeaders().catch(() => request.headers()),
      request.response().then((response) => (response ? response.status() : 0), () => 0),
    ]).then(([headers, status]) => {
      entry.contentType = headers['content-type'];
      entry.authorization = headers.authorization;
      entry.status = status;
      for (const waiter of [...panel.waiters]) waiter();
    });
  });

  t.after(async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
    const unexpected = panel.consoleErrors.filter(
      (text) => !panel.allowed.some((pattern) => pattern.test(text)));
    if (unexpected.length) {
      throw new Error(`console errors in the page:\n  ${unexpected.join('\n  ')}`);
    }
  });

  if (prepare) await prepare(page);
  await page.goto(server.url + '/');
  return panel;
}

export function textOf(locator) {
  return locator.evaluate((el) => el.textContent);
}

// Waits until the element's text is `expected` (a string, or a RegExp it must match). Resolves
// to the time (Date.now(), the clock the test reads too) of the first frame in which the text
// was seen: when it came, unless it was there before the wait began.
export async function waitForText(locator, expected, timeout = WAIT_MS) {
  const want = expected instanceof RegExp
    ? { source: expected.source, flags: expected.flags }
    : { text: expected };
  const element = await locator.elementHandle({ timeout });
  try {
    const handle = await locator.page().waitForFunction(
      ([el, w]) => (w.text !== undefined ? el.textContent === w.text
                                        : new RegExp(w.source, w.flags).test(el.textContent)) &&
                   Date.now(),
      [element, want], { timeout, polling: 'raf' });
    return await handle.jsonValue();
  } catch (err) {
    const last = await element.evaluate((el) => el.textContent).catch(() => '?');
    throw new Error(`text stayed ${JSON.stringify(last)}, expected ${expected}`);
  }
}

// The time (Date.now()) of the first frame in which the element is `visible` or `hidden` to the
// user. The computed visibility counts, not the class that asks for it: a transition keeps an
// element hidden for a frame or more after the class is set, longer on a loaded machine. Two
// such times, taken in the page, measure how long something stayed in view without the delays
// of the test's own round trips to the browser.
export async function seenAt(locator, state, timeout = WAIT_MS) {
  const element = await locator.elementHandle({ timeout });
  try {
    const handle = await locator.page().waitForFunction(
      ([el, visible]) => el.checkVisibility({ visibilityProperty: true }) === visible &&
                         Date.now(),
      [element, state === 'visible'], { timeout, polling: 'raf' });
    return await handle.jsonValue();
  } catch (err) {
    throw new Error(`${locator} was not ${state} within ${timeout} ms`);
  }
}

export function saveScreenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return page.screenshot({ path: path.join(ARTIFACTS, name), fullPage: true });
}

// Whether a received message has every one of the given fields with exactly that value.
export function subset(message, fields) {
  return Object.entries(fields).every(([key, value]) => message[key] === value);
}

// A command sent straight to the API, as a script would, to set the server up for a test.
export async function postJson(server, pathname, body) {
  const res = await fetch(server.url + pathname, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (res.status !== 200) throw new Error(`${pathname} answered ${res.status}`);
}

// Opens the page and waits for its first report, after which the fields keep what is typed.
export async function openReady(t, server, players, options) {
  const panel = await openPanel(t, server, options);
  await waitForText(panel.page.locator('#statusPill'),
                    `UDP 127.0.0.1:${server.gamePort} | Graczy: ${players}`);
  return panel;
}

// Answers the page's in-page confirmation: `fields` fills its inputs first (reason, minutes).
// Returns the question; `confirmWith` gives it with its second line and the confirm button's
// caption, as they read once the fields are filled.
export async function confirmWith(page, { fields = {}, accept = true } = {}) {
  const box = page.locator('#confirmBox');
  await box.waitFor({ state: 'visible' });
  for (const [id, value] of Object.entries(fields)) await page.locator('#' + id).fill(value);
  const asked = {
    text: await textOf(page.locator('#confirmText')),
    detail: await textOf(page.locator('#confirmDetail')),
    button: await textOf(page.locator('#confirmOk')),
    minutesPlaceholder: await page.locator('#confirmMinutes').getAttribute('placeholder'),
  };
  await page.locator(accept ? '#confirmOk' : '#confirmCancel').click();
  await box.waitFor({ state: 'hidden' });
  return asked;
}

export async function confirm(page, options) {
  return (await confirmWith(page, options)).text;
}

// Nothing at all that `match` accepts arrives within `ms`.
export async function expectNone(lines, match, { from = 0, ms = 1000, what = 'a message' } = {}) {
  const seen = await lines.waitFor(match, { from, timeout: ms, what }).then((m) => m, () => null);
  if (seen) throw new Error(`unexpected ${what}: ${JSON.stringify(seen)}`);
}

export function playerRow(page, id) {
  return page.locator('#playersBody tr',
                      { has: page.locator('td:first-child', { hasText: new RegExp(`^#${id}$`) }) });
}

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

// Every rule axe-core has for WCAG 2.x A and AA, and its best practices; the violations as text.
export async function axeViolations(page) {
  // Evaluated from outside the page: the page's policy refuses a script tag with inline text.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) {
    await page.evaluate(fs.readFileSync(AXE, 'utf8'));
  }
  const violations = await page.evaluate(async () => (await window.axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
  })).violations.map((v) => `${v.id}: ${v.help} — ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
  return violations;
}
