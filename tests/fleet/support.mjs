// What the fleet tests share: free loopback ports, the real server binary and the bot, and the
// lines of a child process read with deadlines.
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

export const SERVER_BIN =
  process.env.DARTEM_SERVER_BIN || path.join(root, 'build/release/apps/server/dartem-server');
export const BOT_BIN =
  process.env.DARTEM_BOT_BIN || path.join(root, 'build/release/tools/bot/dartem-bot');

export const WAIT_MS = 5000;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Ports the system handed out for port 0 and took back at once.
export async function freeUdpPort() {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.bind(0, '127.0.0.1', resolve);
  });
  const { port } = socket.address();
  await new Promise((resolve) => socket.close(resolve));
  return port;
}

export async function freeTcpPort() {
  const server = net.createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The lines of a child's stream, kept from the start, with waits that end at a deadline.
export class Lines {
  constructor(stream, label) {
    this.items = [];
    this.closed = false;
    this.waiters = new Set();
    this.label = label;
    const reader = readline.createInterface({ input: stream });
    reader.on('line', (text) => {
      this.items.push(text);
      for (const waiter of [...this.waiters]) waiter.check();
    });
    reader.on('close', () => {
      this.closed = true;
      for (const waiter of [...this.waiters]) waiter.check();
    });
  }

  waitFor(match, { timeout = WAIT_MS, what = 'a matching line' } = {}) {
    return new Promise((resolve, reject) => {
      const waiter = {
        check: () => {
          const found = this.items.find(match);
          if (found !== undefined) {
            finish();
            resolve(found);
          } else if (this.closed) {
            finish();
            reject(new Error(`${this.label} ended before ${what}`));
          }
        },
      };
      const timer = setTimeout(() => {
        finish();
        reject(new Error(`${this.label}: no ${what} within ${timeout} ms; last lines:\n  ` +
                         this.items.slice(-5).join('\n  ')));
      }, timeout);
      const finish = () => {
        clearTimeout(timer);
        this.waiters.delete(waiter);
      };
      this.waiters.add(waiter);
      waiter.check();
    });
  }
}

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
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
  try {
    await server.stdout.waitFor((line) => line.startsWith(
      `[dartem-server] listening on 127.0.0.1:${gamePort} `), { what: 'the listening line' });
    if (waitForPanel) {
      await server.stdout.waitFor(
        (line) => line === `[dartem-web] test panel running at http://127.0.0.1:${webPort}`,
        { what: 'the web panel line' });
    }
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
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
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
