// What the fleet tests share: free loopback ports, the real server binary and the bot, and the
// lines of a child process read with deadlines.
import { spawn } from 'node:child_process';
import path from 'node:path';

import {
  freeTcpPort, freeUdpPort, Lines, ROOT, SERVER_BIN, sleep, stopChild, WAIT_MS,
  waitForServerReady,
} from '../node/children.mjs';

export { freeTcpPort, freeUdpPort, Lines, SERVER_BIN, sleep, WAIT_MS };

export const BOT_BIN =
  process.env.DARTEM_BOT_BIN || path.join(ROOT, 'build/release/tools/bot/dartem-bot');

function childEnvironment(env) {
  const childEnv = Object.fromEntries(Object.entries(process.env).filter(
    ([key]) => !key.startsWith('DARTEM_') && !key.startsWith('AGONES_')));
  return Object.assign(childEnv, env);
}

// The real server on free loopback ports, with `env` added; resolves once it listens.
export async function startServer({ env = {}, args = [], waitForPanel = true } = {}) {
  const gamePort = await freeUdpPort();
  const webPort = await freeTcpPort();
  const child = spawn(SERVER_BIN, args, {
    env: childEnvironment(
      { ...env, DARTEM_MP_PORT: String(gamePort), DARTEM_MP_WEB_PORT: String(webPort) }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) =>
    resolve({ code, signal })));
  const server = {
    child,
    gamePort,
    webPort,
    stdout: new Lines(child.stdout, 'server stdout'),
    stderr: new Lines(child.stderr, 'server stderr'),
    exited,
    signal: (name) => child.kill(name),
    stop: () => stopChild(child),
  };
  try {
    await waitForServerReady(server.stdout, { gamePort, webPort, panel: waitForPanel });
  } catch (err) {
    await server.stop();
    throw err;
  }
  return server;
}

// dartem-bot playing `players` players named PREFIX1.. against the server for `seconds`.
export function startBots(server, { players, name, seconds }) {
  const child = spawn(BOT_BIN, ['--server', `127.0.0.1:${server.gamePort}`, '--players',
                                String(players), '--rate', '20', '--duration', String(seconds),
                                '--name', name], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  return {
    exited,
    stop: () => stopChild(child),
  };
}

// Polls `probe` until `accept` holds for what it returns, or fails with the last result.
export async function eventually(probe, accept, { timeout = WAIT_MS, what = 'the condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (accept(last)) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) {
      throw new Error(`no ${what} within ${timeout} ms; last: ${JSON.stringify(last)}`);
    }
    await sleep(100);
  }
}
