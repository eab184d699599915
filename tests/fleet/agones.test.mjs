// The server under Agones, against a recording stand-in for the SDK server (the real one ships
// with Agones only): ready, health pings while the loop turns, shutdown once SIGTERM's stop is
// done, and patience while the SDK server is not up.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';

import { eventually, freeTcpPort, sleep, startServer } from './support.mjs';

// Answers 200 to every POST and records its path, body, content type and arrival time.
class RecordingSdk {
  constructor(port) {
    this.port = port;
    this.calls = [];
  }

  async start() {
    this.server = http.createServer((request, response) => {
      let body = '';
      request.setEncoding('utf8');
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        this.calls.push({ method: request.method, path: request.url, body,
                          type: request.headers['content-type'], at: Date.now() });
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end('{}');
      });
    });
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.port, '127.0.0.1', resolve);
    });
  }

  async stop() {
    if (!this.server) return;
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
    this.server = undefined;
  }

  paths() {
    return this.calls.map((call) => call.path);
  }

  since(time) {
    return this.calls.filter((call) => call.at >= time);
  }
}

async function withServer(sdkPort, body) {
  const server = await startServer({ env: { AGONES_SDK_HTTP_PORT: String(sdkPort) } });
  try {
    await body(server);
  } finally {
    await server.stop();
  }
}

test('ready, then health every 2 s; none while stopped; shutdown on SIGTERM and exit 0',
     async () => {
  const sdk = new RecordingSdk(await freeTcpPort());
  await sdk.start();
  try {
    await withServer(sdk.port, async (server) => {
      await eventually(() => sdk.paths(), (paths) => paths.filter((p) => p === '/health')
        .length >= 3, { timeout: 8000, what: 'three health pings' });
      const paths = sdk.paths();
      assert.equal(paths[0], '/ready');
      assert.deepEqual([...new Set(paths.slice(1))], ['/health']);
      for (const call of sdk.calls) {
        assert.equal(call.method, 'POST');
        assert.equal(call.body, '{}');
        assert.equal(call.type, 'application/json');
      }
      const pings = sdk.calls.filter((call) => call.path === '/health').map((call) => call.at);
      for (let i = 2; i < pings.length; i++) {
        const gap = pings[i] - pings[i - 1];
        assert.ok(gap > 1700 && gap < 2600, `pings ${gap} ms apart`);
      }

      // A stopped server sends nothing; once it runs again the pings come back.
      server.signal('SIGSTOP');
      const stopped = Date.now();
      await sleep(5000);
      const duringStop = sdk.since(stopped + 100).length;
      server.signal('SIGCONT');
      const resumed = Date.now();
      assert.equal(duringStop, 0, 'no call while the server is stopped');
      await eventually(() => sdk.since(resumed), (calls) => calls.some((c) => c.path === '/health'),
                       { timeout: 3000, what: 'a ping after SIGCONT' });

      server.signal('SIGTERM');
      const exit = await Promise.race([server.exited, sleep(5000).then(() => 'still running')]);
      assert.deepEqual(exit, { code: 0, signal: null });
      assert.equal(sdk.paths().at(-1), '/shutdown');
      assert.equal(sdk.paths().filter((p) => p === '/ready').length, 1);
      await server.stdout.waitFor((line) => line === '[dartem-agones] SIGTERM: shutting down');
      // The SDK is told once the store is drained, and the server's last line follows.
      const lines = server.stdout.items;
      assert.ok(lines.findIndex((l) => l.startsWith('[dartem-server] store: ')) >
                lines.indexOf('[dartem-agones] SIGTERM: shutting down'));
      assert.equal(lines.at(-1), '[dartem-server] stopped');
    });
  } finally {
    await sdk.stop();
  }
});

test('an SDK server that starts late or restarts is retried until it answers', async () => {
  const sdk = new RecordingSdk(await freeTcpPort());
  try {
    await withServer(sdk.port, async (server) => {
      await sleep(1500);
      assert.equal(server.child.exitCode, null, 'the server runs on without its SDK server');
      await sdk.start();
      const started = Date.now();
      await eventually(() => sdk.paths(), (paths) => paths.includes('/ready'),
                       { timeout: 3000, what: 'the ready call' });
      assert.ok(Date.now() - started < 2600, 'retried at most 2 s apart');
      await server.stdout.waitFor((line) => line === '[dartem-agones] ready');
      await eventually(() => sdk.paths(), (paths) => paths.includes('/health'),
                       { what: 'the first ping' });

      await sdk.stop();
      await sleep(3000);
      await sdk.start();
      const restarted = Date.now();
      await eventually(() => sdk.since(restarted), (calls) => calls.some((c) => c.path === '/health'),
                       { timeout: 3000, what: 'pings to the restarted SDK server' });
      assert.equal(sdk.paths().filter((p) => p === '/ready').length, 1, 'ready only once');
    });
  } finally {
    await sdk.stop();
  }
});

test('SIGTERM before the SDK server is up still ends in exit 0', async () => {
  const sdk = new RecordingSdk(await freeTcpPort());
  try {
    await withServer(sdk.port, async (server) => {
      server.signal('SIGTERM');
      await sleep(500);
      await sdk.start();
      const exit = await Promise.race([server.exited, sleep(5000).then(() => 'still running')]);
      assert.deepEqual(exit, { code: 0, signal: null });
      assert.deepEqual(sdk.paths(), ['/shutdown']);
    });
  } finally {
    await sdk.stop();
  }
});

test('without AGONES_SDK_HTTP_PORT nothing is called and SIGTERM stops the server in order',
     async () => {
  const server = await startServer({ env: {} });
  try {
    await sleep(300);
    assert.ok(!server.stdout.items.some((line) => line.startsWith('[dartem-agones]')));
    server.signal('SIGTERM');
    const exit = await Promise.race([server.exited, sleep(5000).then(() => 'still running')]);
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.equal(server.stdout.items.at(-1), '[dartem-server] stopped');
    assert.ok(!server.stdout.items.some((line) => line.startsWith('[dartem-agones]')));
  } finally {
    await server.stop();
  }
});
