// The page over https through a real nginx (the README's server block) in front of the panel, in
// a private network namespace where the browser has an address of its own, 198.51.100.7: the
// page logs in, polls, sends a command past the panel's origin and host checks, and the audit
// shows the browser's address, not the proxy's. Run outside the namespace, this file runs itself
// again inside one (unshare -rn), and skips where that is refused.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { ROOT, WAIT_MS } from '../node/children.mjs';
import { openPanel, startPlayer, startServer, waitForText } from './support.mjs';

const THIS_FILE = fileURLToPath(import.meta.url);
const NAME = 'panel.example.org';
const PROXY = '198.51.100.1';
const BROWSER = '198.51.100.7';
const TOKEN = 'przez-proxy-0123456789abcdef';
const INNER_TEST = 'logs in, polls and commands through the proxy; the audit names the browser';
const STATE = {
  pos: [1, 2, 3], vel: [0, 0, 0], heading: 0, ped: '0x0', veh: '0', weapon: '0x0', seat: -128,
  move: 0, hp: 200, vehFlags: 0,
};

function run(command, args) {
  return execFileSync(command, args, {
    encoding: 'utf8',
    env: { ...process.env, PATH: `${process.env.PATH}:/usr/sbin:/sbin` },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
}

// Resolves once something listens on host:port.
async function waitForListener(host, port) {
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    const up = await new Promise((resolve) => {
      const socket = net.connect({ host, port }, () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (up) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`nothing listens on ${host}:${port}`);
}

if (!process.env.DARTEM_PROXY_BROWSER_NAMESPACE) {
  test('the page through a TLS reverse proxy, in a private network namespace', async (t) => {
    if (spawnSync('unshare', ['-rn', 'true']).status !== 0) {
      t.skip('unshare -rn is refused here (no unprivileged user and network namespaces), and ' +
             'the browser needs an address of its own');
      return;
    }
    // Run as a file of its own (not under this runner, which would skip a nested run), with
    // its report kept to tell that its test ran and passed.
    const env = { ...process.env, DARTEM_PROXY_BROWSER_NAMESPACE: '1' };
    delete env.NODE_TEST_CONTEXT;
    const child = spawn('unshare', ['-rn', process.execPath, '--test-reporter=spec', THIS_FILE],
                        { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let report = '';
    child.stdout.on('data', (chunk) => { report += chunk; });
    const code = await new Promise((resolve) => child.on('close', resolve));
    process.stdout.write(report);
    assert.equal(code, 0, 'the run inside the namespace failed (its report is above)');
    assert.match(report, new RegExp(`✔ ${INNER_TEST}`), 'the test inside the namespace passed');
  });
} else {
  describe('the page behind nginx over https', () => {
    let work;
    let server;
    let nginx;
    let player;
    let spki;

    before(async () => {
      run('ip', ['link', 'set', 'lo', 'up']);
      for (const address of [PROXY, BROWSER]) run('ip', ['addr', 'add', `${address}/32`, 'dev', 'lo']);
      // Connections to the proxy's address leave from the browser's, as from another host.
      run('ip', ['route', 'replace', 'local', PROXY, 'dev', 'lo', 'table', 'local', 'src', BROWSER]);

      work = fs.mkdtempSync(path.join(os.tmpdir(), 'dartem-proxy-'));
      const key = path.join(work, 'panel.key');
      const cert = path.join(work, 'panel.pem');
      run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
                      '-nodes', '-days', '2', '-subj', `/CN=${NAME}`,
                      '-addext', `subjectAltName=DNS:${NAME}`, '-keyout', key, '-out', cert]);
      // Chromium accepts this one certificate, by its public key's hash, and no other.
      const publicKey = execFileSync('openssl', ['x509', '-pubkey', '-noout', '-in', cert]);
      const der = execFileSync('openssl', ['pkey', '-pubin', '-outform', 'der'], { input: publicKey });
      spki = execFileSync('openssl', ['dgst', '-sha256', '-binary'], { input: der }).toString('base64');

      const readme = fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8');
      const block = readme.match(/^```nginx\n([\s\S]*?)^```$/m);
      assert.ok(block, 'the README shows an nginx server block');
      const serverBlock = block[1]
        .replace(`/etc/ssl/certs/${NAME}.pem`, cert)
        .replace(`/etc/ssl/private/${NAME}.key`, key);
      const temp = (kind) => `${kind}_temp_path ${path.join(work, kind)};`;
      fs.writeFileSync(path.join(work, 'nginx.conf'), [
        'daemon off;', 'master_process off;', 'user root root;',
        `pid ${path.join(work, 'nginx.pid')};`, `error_log ${path.join(work, 'error.log')} info;`,
        'events { worker_connections 256; }',
        `http { access_log ${path.join(work, 'access.log')}; ${temp('client_body')} ${temp('proxy')}`,
        `${temp('fastcgi')} ${temp('uwsgi')} ${temp('scgi')}`, serverBlock, '}', ''].join('\n'));

      fs.mkdirSync(path.join(work, 'data'));
      server = await startServer({
        env: {
          DARTEM_WEB_TOKEN: TOKEN,
          DARTEM_WEB_ALLOW_IP: BROWSER,
          DARTEM_WEB_TRUSTED_PROXIES: '127.0.0.1',
          DARTEM_DATA_DIR: path.join(work, 'data'),
        },
        ports: { gamePort: 7777, webPort: 7778 },
      });
      player = await startPlayer(server, 'Zaproxowany');
      player.sendState(STATE);
      nginx = spawn(fs.existsSync('/usr/sbin/nginx') ? '/usr/sbin/nginx' : 'nginx',
                    ['-c', path.join(work, 'nginx.conf'), '-p', work], { stdio: 'inherit' });
      await waitForListener(PROXY, 443);
    });
    after(async () => {
      nginx?.kill('SIGKILL');
      await player?.stop();
      await server?.stop();
      if (work) fs.rmSync(work, { recursive: true, force: true });
    });

    test(INNER_TEST, async (t) => {
      const panel = await openPanel(t, { ...server, url: `https://${NAME}` }, {
        browserArgs: [`--host-resolver-rules=MAP ${NAME} ${PROXY}`,
                      `--ignore-certificate-errors-spki-list=${spki}`],
      });
      const { page } = panel;
      // Its polls before the token is given are refused.
      panel.allowConsoleError(/status of 401/);
      await page.locator('#tokenInput').fill(TOKEN);
      await page.locator('#tokenInput').press('Enter');
      await waitForText(page.locator('#statusPill'), 'UDP 127.0.0.1:7777 | Graczy: 1');
      assert.ok(panel.requests.every((r) => r.url.startsWith(`https://${NAME}/`)),
                'every request of the page went through the proxy');

      const from = panel.mark();
      const messagesFrom = player.messages.mark();
      await page.locator('#chatMsg').fill('przez proxy');
      await page.getByRole('button', { name: 'Wyślij', exact: true }).click();
      const post = await panel.nextPost(from, '/api/chat');
      assert.equal(post.status, 200, 'the origin and host checks accept the page behind the proxy');
      await waitForText(page.locator('#toast'), 'Wysłano!');
      await player.messages.waitFor(
        (m) => m.kind === 'Chat' && m.name === 'SERVER' && m.text === 'przez proxy',
        { from: messagesFrom, what: 'the chat line' });

      // The page reads the audit every 3 s, and the entry is written at the game's next
      // periodic run: a few of those periods at most.
      await page.locator('#views button[data-view="auditCard"]').click();
      await waitForText(page.locator('#auditBody'),
                        /panel198\.51\.100\.7POST \/api\/chat\{"text":"przez proxy"\}ok/,
                        3 * WAIT_MS);
    });
  });
}
