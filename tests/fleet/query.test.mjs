// The query port asked by gamedig, a real server-query client, while bots play on the real
// server: what it reports is what the server holds.
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { after, before, describe, test } from 'node:test';

import { GameDig } from 'gamedig';

import { eventually, freeUdpPort, sleep, startBots, startServer } from './support.mjs';

// gamedig's lists are arrays of its own class: plain names compare as plain arrays.
const names = (list) => Array.from(list, (p) => p.name);

async function query(queryPort) {
  return GameDig.query({
    type: 'protocol-valve',
    host: '127.0.0.1',
    port: queryPort,
    requestRules: true,
    maxRetries: 1,
    socketTimeout: 1000,
  });
}

async function startQueriedServer({ args = [], env = {} } = {}) {
  const queryPort = await freeUdpPort();
  const server = await startServer(
    { args, env: { ...env, DARTEM_QUERY_PORT: String(queryPort) }, waitForPanel: true });
  await server.stdout.waitFor(
    (line) => line === `[dartem-query] answering server queries on 127.0.0.1:${queryPort}`,
    { what: 'the query line' });
  return { ...server, queryPort };
}

async function postWorld(server, body) {
  const response = await fetch(`http://127.0.0.1:${server.webPort}/api/world`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(response.status, 200);
}

// The datagrams that come back for one raw request within `ms`.
async function rawReplies(port, request, ms = 400) {
  const socket = dgram.createSocket('udp4');
  const replies = [];
  socket.on('message', (message) => replies.push(message));
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  socket.send(request, port, '127.0.0.1');
  await sleep(ms);
  socket.close();
  return replies;
}

describe('query port, normal mode', () => {
  let server;
  let bots;
  before(async () => {
    server = await startQueriedServer({ env: { DARTEM_SERVER_NAME: 'Wyspa testowa' } });
    bots = startBots(server, { players: 3, name: 'gracz', seconds: 30 });
  });
  after(async () => {
    await bots?.stop();
    await server?.stop();
  });

  test('reports the name, the players by name and the limits', async () => {
    const state = await eventually(() => query(server.queryPort), (s) => s.numplayers === 3,
                                   { what: 'three players in the query' });
    assert.equal(state.name, 'Wyspa testowa');
    assert.equal(state.raw.game, 'Dartem MP');
    assert.equal(state.maxplayers, 16);
    assert.equal(state.raw.numbots, 0);
    assert.deepEqual(names(state.bots), []);
    assert.deepEqual(names(state.players).sort(), ['gracz1', 'gracz2', 'gracz3']);
    assert.equal(state.password, false);
    assert.equal(state.raw.listentype, 'd');
    assert.equal(state.raw.environment, 'l');
    assert.match(state.version, /^\d+\.\d+\.\d+$/);
    assert.equal(state.connect, `127.0.0.1:${server.gamePort}`, "the game port, not the query port");
    for (const player of state.players) assert.ok(player.raw.time >= 0, JSON.stringify(player));
  });

  test('the time connected grows', async () => {
    const first = await query(server.queryPort);
    await sleep(1500);
    const second = await query(server.queryPort);
    const time = (s, name) => s.players.find((p) => p.name === name).raw.time;
    const grown = time(second, 'gracz1') - time(first, 'gracz1');
    assert.ok(grown > 1.0 && grown < 3.0, `grew by ${grown} s`);
  });

  test('the rules follow the world set on the panel', async () => {
    const before = await query(server.queryPort);
    assert.deepEqual(before.raw.rules,
                     { mirror: '0', world_time: '12:00', weather: '0x0', protocol_version: '2' });
    await postWorld(server, { hour: 21, minute: 7, weather_hash: '0xbeef' });
    const changed = await eventually(() => query(server.queryPort),
                                     (s) => s.raw.rules.world_time === '21:07',
                                     { what: 'the new world time' });
    assert.equal(changed.raw.rules.weather, '0xbeef');
  });

  test('a player who leaves leaves the list', async () => {
    await bots.stop();
    const state = await eventually(() => query(server.queryPort), (s) => s.numplayers === 0,
                                   { timeout: 10000, what: 'the players timed out' });
    assert.deepEqual(names(state.players), []);
  });

  test('unchallenged requests get a challenge no larger than themselves; bad ones nothing',
       async () => {
    const header = Buffer.from([0xff, 0xff, 0xff, 0xff]);
    const info = Buffer.concat([header, Buffer.from('TSource Engine Query\0', 'binary')]);
    const players = Buffer.concat([header, Buffer.from([0x55]), header]);
    for (const request of [info, players]) {
      const replies = await rawReplies(server.queryPort, request);
      assert.equal(replies.length, 1);
      assert.equal(replies[0][4], 0x41);
      assert.ok(replies[0].length <= request.length, `${replies[0].length} > ${request.length}`);
    }
    for (const bad of [info.subarray(0, 24), players.subarray(0, 8), Buffer.from('hello'),
                       Buffer.concat([players, Buffer.from([0])])]) {
      assert.deepEqual(await rawReplies(server.queryPort, bad), []);
    }
  });
});

describe('query port, mirror mode', () => {
  let server;
  let bots;
  before(async () => {
    server = await startQueriedServer({ args: ['--mirror'] });
    bots = startBots(server, { players: 1, name: 'tester', seconds: 30 });
  });
  after(async () => {
    await bots?.stop();
    await server?.stop();
  });

  test('the ghost is the one bot', async () => {
    const state = await eventually(() => query(server.queryPort),
                                   (s) => s.players.length === 1, { what: 'the tester' });
    assert.equal(state.name, 'Dartem');
    assert.equal(state.numplayers, 2);
    assert.equal(state.raw.numbots, 1);
    assert.deepEqual(names(state.players), ['tester1']);
    assert.deepEqual(names(state.bots), ['Mirror Ghost']);
    assert.equal(state.raw.rules.mirror, '1');
  });
});

describe('no query port', () => {
  test('without DARTEM_QUERY_PORT nothing answers', async () => {
    const queryPort = await freeUdpPort();
    const server = await startServer({ env: {} });
    try {
      const request = Buffer.concat([Buffer.from([0xff, 0xff, 0xff, 0xff]),
                                     Buffer.from('TSource Engine Query\0', 'binary')]);
      assert.deepEqual(await rawReplies(queryPort, request), []);
      assert.ok(!server.stdout.items.some((line) => line.startsWith('[dartem-query]')));
    } finally {
      await server.stop();
    }
  });
});
