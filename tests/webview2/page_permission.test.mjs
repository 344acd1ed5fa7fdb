// The WebView2 backend's permission script in Chromium, the engine family of WebView2: pointer
// lock and persistent storage refused in the page and in its frames, the site's own and a third
// party's alike, after a real click; and the page cannot put the engine's own functions back.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const printer = process.env.KW_PAGE_PERMISSION_PRINTER;
if (!printer) throw new Error('KW_PAGE_PERMISSION_PRINTER must name the program that prints the script');
const permission_script = execFileSync(printer, { encoding: 'latin1' });

// A target to click; the click asks for pointer lock and notes what came of it.
const document_body = (title, frames = '') => `<!doctype html>
<html><head><meta charset="utf-8"><title>${title}</title></head>
<body style="margin:0">
<div id="target" style="width:200px;height:100px;background:teal"></div>
${frames}
<script>
  window.lock = { events: [], outcome: null };
  document.addEventListener('pointerlockchange', () => window.lock.events.push('change'));
  document.addEventListener('pointerlockerror', () => window.lock.events.push('error'));
  document.getElementById('target').addEventListener('click', (e) => {
    let result;
    try { result = e.target.requestPointerLock(); } catch (error) { window.lock.outcome = 'threw ' + error.name; return; }
    Promise.resolve(result).then(() => { window.lock.outcome = 'granted'; },
                                 (error) => { window.lock.outcome = 'rejected ' + error.name; });
  });
</script></body></html>`;

const pages = {
  'https://site.test/': document_body('page',
    `<iframe id="own" src="https://www.site.test/frame" width="300" height="150"></iframe>
<iframe id="other" src="https://other.test/frame" width="300" height="150"></iframe>`),
  'https://www.site.test/frame': document_body('own frame'),
  'https://other.test/frame': document_body('other frame'),
};

let context;
let user_data_dir;

before(async () => {
  user_data_dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kw-permission-'));
  context = await chromium.launchPersistentContext(user_data_dir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--site-per-process'],
  });
});

after(async () => {
  await context?.close();
  if (user_data_dir) fs.rmSync(user_data_dir, { recursive: true, force: true });
});

async function open_page(with_script) {
  const page = await context.newPage();
  if (with_script) await page.addInitScript(permission_script);
  await page.route(/^https:\/\/(www\.)?(site|other)\.test\//, (route) => {
    const body = pages[route.request().url()];
    return body === undefined ? route.fulfill({ status: 404, body: '' })
      : route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body });
  });
  await page.goto('https://site.test/');
  for (const id of ['own', 'other']) {
    await page.frameLocator(`#${id}`).locator('#target').waitFor();
  }
  return page;
}

// The documents of the page, each with how to reach it.
function documents(page) {
  return [
    { name: 'the page', scope: page, frame: () => page.mainFrame() },
    { name: "the site's own frame", scope: page.frameLocator('#own'),
      frame: () => page.frames().find((f) => f.url() === 'https://www.site.test/frame') },
    { name: "a third party's frame", scope: page.frameLocator('#other'),
      frame: () => page.frames().find((f) => f.url() === 'https://other.test/frame') },
  ];
}

async function pointer_lock_after_click(page, where) {
  await where.scope.locator('#target').click();
  const frame = where.frame();
  await frame.waitForFunction(() => window.lock.outcome !== null);
  // The refusal's event comes from a timer after the call.
  if ((await frame.evaluate(() => window.lock.outcome)) !== 'granted') {
    await frame.waitForFunction(() => window.lock.events.length > 0);
  }
  return frame.evaluate(() => ({ outcome: window.lock.outcome, events: window.lock.events,
    locked: document.pointerLockElement !== null }));
}

describe('with the permission script', () => {
  let page;
  before(async () => { page = await open_page(true); });
  after(async () => { await page?.close(); });

  for (const index of [0, 1, 2]) {
    test(`pointer lock and persistent storage are refused in document ${index}`, async () => {
      const where = documents(page)[index];
      const lock = await pointer_lock_after_click(page, where);
      assert.deepEqual(lock, { outcome: 'rejected NotAllowedError', events: ['error'], locked: false },
        where.name);
      const persisted = await where.frame().evaluate(() => navigator.storage.persist());
      assert.equal(persisted, false, where.name);
    });
  }

  test('the page cannot put the engine\'s functions back', async () => {
    const replaced = await page.evaluate(() => {
      const attempts = [];
      const original = Element.prototype.requestPointerLock;
      try { Element.prototype.requestPointerLock = () => 'mine'; } catch { /* strict mode only */ }
      attempts.push(Element.prototype.requestPointerLock === original);
      try { delete StorageManager.prototype.persist; } catch { /* strict mode only */ }
      attempts.push(typeof StorageManager.prototype.persist === 'function');
      try {
        Object.defineProperty(StorageManager.prototype, 'persist', { value: () => Promise.resolve(true) });
        attempts.push('redefined');
      } catch (error) { attempts.push(error.name); }
      return attempts;
    });
    assert.deepEqual(replaced, [true, true, 'TypeError']);
  });
});

describe('without it (the engine grants, so the cases above can fail)', () => {
  test('a click in the page locks the pointer', async () => {
    const page = await open_page(false);
    try {
      const lock = await pointer_lock_after_click(page, documents(page)[0]);
      assert.equal(lock.outcome, 'granted');
    } finally {
      await page.close();
    }
  });
});
