// The page's end of the command bridge (shell/src/win32/bridge.js), run in a V8 context with a
// stand-in for window.chrome.webview that records what the page posts and delivers the shell's
// replies in the shape the shell's serializer writes ({"id":N,"ok":V} / {"id":N,"error":"T"}).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const script = readFileSync(process.argv[2], 'utf8');

function page({ withWebview = true } = {}) {
  const posted = [];
  const listeners = [];
  const window = {};
  if (withWebview) {
    window.chrome = {
      webview: {
        postMessage(message) { posted.push(message); },
        addEventListener(type, listener) { if (type === 'message') listeners.push(listener); },
      },
    };
  }
  const context = vm.createContext({ window, TextEncoder, Map, Promise, JSON, Object, String });
  vm.runInContext(script, context);
  // What PostWebMessageAsJson makes of the shell's reply text.
  const reply = (json) => { for (const listener of listeners) listener({ data: JSON.parse(json) }); };
  return { window, posted, reply };
}

test('a call is posted as one JSON text with the command, the arguments and a fresh id', () => {
  const { window, posted } = page();
  window.__shell_bridge__.invoke('window.set_title', { title: 'x' });
  window.__shell_bridge__.invoke('app.version');
  assert.equal(posted.length, 2);
  assert.equal(typeof posted[0], 'string');
  assert.deepEqual(JSON.parse(posted[0]), { command: 'window.set_title', args: { title: 'x' }, id: 1 });
  assert.deepEqual(JSON.parse(posted[1]), { command: 'app.version', args: {}, id: 2 });
});

test('the reply with the call\'s id settles it: ok resolves, error rejects with its text', async () => {
  const { window, reply } = page();
  const refused = window.__shell_bridge__.invoke('window.set_title', { title: 'x' });
  const answered = window.__shell_bridge__.invoke('demo.echo', { n: 1 });
  reply('{"id":2,"ok":{"n":1}}');
  reply('{"id":1,"error":"command window.set_title is not allowed by the permission set"}');
  assert.deepEqual({ ...(await answered) }, { n: 1 });
  await assert.rejects(refused, { message: 'command window.set_title is not allowed by the permission set' });
});

test('replies without an id or for no pending call settle nothing', async () => {
  const { window, reply } = page();
  const call = window.__shell_bridge__.invoke('demo.echo', {});
  let settled = false;
  call.then(() => { settled = true; }, () => { settled = true; });
  reply('{"error":"malformed message: not a text"}');
  reply('{"id":7,"ok":null}');
  reply('"just text"');
  reply('null');
  await new Promise((resolve) => setImmediate(resolve)); // every reaction has run by now
  assert.equal(settled, false);
  reply('{"id":1,"ok":null}');
  assert.equal(await call, null);
  // A second reply for the same id finds nothing pending (and throws nothing).
  reply('{"id":1,"error":"late"}');
});

test('calls the shell could not answer by id are refused before they are posted', async () => {
  const { window, posted } = page();
  await assert.rejects(window.__shell_bridge__.invoke('demo.echo', [1, 2]), { name: 'TypeError' });
  await assert.rejects(window.__shell_bridge__.invoke('demo.echo', null), { name: 'TypeError' });
  await assert.rejects(window.__shell_bridge__.invoke('demo.echo', 'text'), { name: 'TypeError' });
  await assert.rejects(window.__shell_bridge__.invoke('demo.echo', { big: 'x'.repeat(1048576) }),
                       { name: 'RangeError' });
  const cyclic = {};
  cyclic.self = cyclic;
  await assert.rejects(window.__shell_bridge__.invoke('demo.echo', cyclic));
  assert.equal(posted.length, 0);
});

test('the bridge object cannot be replaced by the page, and is absent without web messages', () => {
  const { window } = page();
  const bridge = window.__shell_bridge__;
  assert.throws(() => { 'use strict'; window.__shell_bridge__ = {}; }, { name: 'TypeError' });
  assert.equal(window.__shell_bridge__, bridge);
  assert.ok(Object.isFrozen(bridge));
  assert.equal(Object.keys(window).includes('__shell_bridge__'), false);
  const bare = page({ withWebview: false });
  assert.equal(bare.window.__shell_bridge__, undefined);
});
