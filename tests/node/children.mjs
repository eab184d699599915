// What the node tests of every folder share: the real server binary, free loopback ports, and
// the lines of a child process read with deadlines.
import dgram from 'node:dgram';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export const SERVER_BIN =
  process.env.DARTEM_SERVER_BIN || path.join(ROOT, 'build/release/apps/server/dartem-server');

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
  // `parse` turns each line into the item kept (the text itself unless given).
  constructor(stream, label, parse = (line) => line) {
    this.items = [];
    this.closed = false;
    this.waiters = new Set();
    this.label = label;
    const reader = readline.createInterface({ input: stream });
    reader.on('line', (text) => {
      this.items.push(parse(text));
      for (const waiter of [...this.waiters]) waiter.check();
    });
    reader.on('close', () => {
      this.closed = true;
      for (const waiter of [...this.waiters]) waiter.check();
    });
  }

  mark() {
    return this.items.length;
  }

  // The first item from index `from` on for which `match` holds.
  waitFor(match, { from = 0, timeout = WAIT_MS, what = 'a matching line' } = {}) {
    return new Promise((resolve, reject) => {
      const waiter = {
        check: () => {
          for (let i = from; i < this.items.length; i++) {
            if (match(this.items[i])) {
              finish();
              resolve(this.items[i]);
              return;
            }
          }
          if (this.closed) {
            finish();
            reject(new Error(`${this.label} ended before ${what}`));
          }
        },
      };
      const timer = setTimeout(() => {
        finish();
        const tail = this.items.slice(-5).map((item) => JSON.stringify(item)).join('\n  ');
        reject(new Error(
          `${this.label}: did not see ${what} within ${timeout} ms; last lines:\n  ${tail}`));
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

// Resolves once the server's standard output has said it listens on the game port and, unless
// `panel` is false, that its web panel runs on the web port.
export async function waitForServerReady(stdout, { gamePort, webPort, panel = true }) {
  await stdout.waitFor(
    (line) => line.startsWith(`[dartem-server] listening on 127.0.0.1:${gamePort} (max 16 players`),
    { what: 'the listening line' });
  if (panel) {
    await stdout.waitFor(
      (line) => line === `[dartem-web] test panel running at http://127.0.0.1:${webPort}`,
      { what: 'the web panel line' });
  }
}

// Kills the child unless it has ended, and resolves once it has.
export function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', () => resolve());
    child.kill('SIGKILL');
  });
}
