// The page guard script in Chromium, the engine family of WebView2, with real keyboard and mouse
// input sent through the DevTools protocol. The script under test is the application's own text,
// printed by a small program linked with the application library.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const printer = process.env.KW_PAGE_GUARD_PRINTER;
if (!printer) throw new Error('KW_PAGE_GUARD_PRINTER must name the program that prints the script');
const guard_script = execFileSync(printer, { encoding: 'latin1' });

const page_url = 'https://guard.test/';

// Every element a case aims at, each large enough to hit by coordinates. The recorders run in the
// bubble phase on the window, after the guard's capture listeners on the document, and note what
// the page's own listeners see.
const fixture = `<!doctype html>
<html><head><meta charset="utf-8"><title>guard</title>
<style>
  body { margin: 0; font: 20px sans-serif; }
  .box { display: block; width: 300px; height: 40px; margin: 4px; }
  #empty { height: 200px; }
</style></head>
<body>
<p id="text" class="box">Gewone tekst om op te klikken</p>
<img id="image" class="box" alt="" src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='300' height='40'%3E%3Crect width='300' height='40' fill='teal'/%3E%3C/svg%3E">
<a id="link" class="box" href="https://guard.test/elders">Een koppeling</a>
<video id="video" class="box" style="background:#333"></video>
<input id="text-input" class="box" type="text" value="invoer">
<input id="checkbox" class="box" type="checkbox">
<input id="button" class="box" type="button" value="Knop">
<label id="label-around" class="box"><span id="span-in-label">Naam</span></label>
<textarea id="textarea" class="box">tekstvak</textarea>
<select id="select" class="box"><option>een</option><option>twee</option></select>
<div id="editable" class="box" contenteditable="true">bewerkbaar</div>
<shadow-field id="shadow-host" class="box"></shadow-field>
<div id="empty"></div>
<script>
  customElements.define('shadow-field', class extends HTMLElement {
    constructor() {
      super();
      this.attachShadow({ mode: 'open' }).innerHTML =
        '<input id="inner" style="width:300px;height:40px;box-sizing:border-box">';
    }
  });
  window.seen = [];
  window.stopped = [];
  window.stop_at = '';
  const note = (e) => window.seen.push({
    type: e.type, key: e.key, repeat: e.repeat, prevented: e.defaultPrevented,
    target: e.target.id || e.target.nodeName,
  });
  for (const type of ['contextmenu', 'keydown']) {
    // Page listeners that stop the event when a case asks for it: one on the window in the capture
    // phase, which runs before the guard, and one on the body in the bubble phase, which runs after.
    const stopper = (where) => (e) => {
      if (window.stop_at !== where) return;
      e.stopPropagation();
      window.stopped.push(e);
    };
    window.addEventListener(type, stopper('window'), true);
    document.body.addEventListener(type, stopper('body'));
    window.addEventListener(type, note);
  }
  document.getElementById('text').addEventListener('contextmenu', (e) => {
    window.seen.push({ type: 'target-listener', prevented: e.defaultPrevented });
  });
</script>
</body></html>`;

const modifiers = new Set(['Control', 'Shift', 'Alt', 'Meta', 'CapsLock']);

// One row per input. `expect` lists, for each event of `type` that is not a modifier key's own
// keydown, whether its default was prevented.
const cases = [
  // Right clicks: the menu stays only inside input and textarea elements.
  { name: 'right click on plain text', right_click: '#text', type: 'contextmenu', expect: [true] },
  { name: 'right click on an image', right_click: '#image', type: 'contextmenu', expect: [true] },
  { name: 'right click on a link', right_click: '#link', type: 'contextmenu', expect: [true] },
  { name: 'right click on a video', right_click: '#video', type: 'contextmenu', expect: [true] },
  { name: 'right click on an empty area', right_click: '#empty', type: 'contextmenu', expect: [true] },
  { name: 'right click in a text field', right_click: '#text-input', type: 'contextmenu', expect: [false] },
  { name: 'right click on a check box', right_click: '#checkbox', type: 'contextmenu', expect: [false] },
  { name: 'right click on a button input', right_click: '#button', type: 'contextmenu', expect: [false] },
  { name: 'right click in a text area', right_click: '#textarea', type: 'contextmenu', expect: [false] },
  { name: 'right click on a label that holds no field', right_click: '#span-in-label', type: 'contextmenu', expect: [true] },
  { name: 'right click on a select', right_click: '#select', type: 'contextmenu', expect: [true] },
  { name: 'right click in an editable region', right_click: '#editable', type: 'contextmenu', expect: [true] },
  { name: 'right click in a text field inside a shadow tree', right_click: '#shadow-host', type: 'contextmenu', expect: [true] },
  // The keyboard's context-menu key is judged on the focused element.
  { name: 'menu key in a focused text field', focus: '#text-input', keys: ['ContextMenu'], type: 'contextmenu', expect: [false] },
  { name: 'menu key in a focused text area', focus: '#textarea', keys: ['ContextMenu'], type: 'contextmenu', expect: [false] },
  { name: 'menu key in a focused editable region', focus: '#editable', keys: ['ContextMenu'], type: 'contextmenu', expect: [true] },
  { name: 'menu key on a focused select', focus: '#select', keys: ['ContextMenu'], type: 'contextmenu', expect: [true] },
  // Print and save shortcuts, however the letter is reached.
  { name: 'Ctrl+P', keys: ['Control+p'], type: 'keydown', expect: [true] },
  { name: 'Ctrl+S', keys: ['Control+s'], type: 'keydown', expect: [true] },
  { name: 'Ctrl+S in a text field', focus: '#text-input', keys: ['Control+s'], type: 'keydown', expect: [true] },
  { name: 'Ctrl+Shift+P', keys: ['Control+Shift+KeyP'], type: 'keydown', expect: [true] },
  { name: 'Ctrl+Shift+S', keys: ['Control+Shift+KeyS'], type: 'keydown', expect: [true] },
  { name: 'Ctrl+Alt+P', keys: ['Control+Alt+p'], type: 'keydown', expect: [true] },
  { name: 'Ctrl+Alt+S', keys: ['Control+Alt+s'], type: 'keydown', expect: [true] },
  // The protocol cannot set the Caps Lock state itself; it sends the letter that Caps Lock yields:
  // upper case with no Shift held.
  { name: 'Ctrl+P with Caps Lock', keys: ['Control+P'], type: 'keydown', expect: [true] },
  { name: 'Ctrl+S with Caps Lock', keys: ['Control+S'], type: 'keydown', expect: [true] },
  { name: 'Meta+P', keys: ['Meta+p'], type: 'keydown', expect: [true] },
  { name: 'Meta+S', keys: ['Meta+s'], type: 'keydown', expect: [true] },
  {
    name: 'Ctrl+P held down: every repeat', type: 'keydown', expect: [true, true, true, true],
    down_up: ['Control', 'p', 'p', 'p', 'p'], expect_repeat: [false, true, true, true],
  },
  // Everything else reaches the page and the browser untouched.
  { name: 'Ctrl+F', keys: ['Control+f'], type: 'keydown', expect: [false] },
  { name: 'Ctrl+R', keys: ['Control+r'], type: 'keydown', expect: [false] },
  { name: 'Ctrl+C', keys: ['Control+c'], type: 'keydown', expect: [false] },
  { name: 'Ctrl+V in a text field', focus: '#text-input', keys: ['Control+v'], type: 'keydown', expect: [false] },
  { name: 'Ctrl+Plus', keys: ['Control+Shift+Equal'], type: 'keydown', expect: [false] },
  { name: 'Ctrl+O', keys: ['Control+o'], type: 'keydown', expect: [false] },
  { name: 'F12', keys: ['F12'], type: 'keydown', expect: [false] },
  { name: 'plain p and s', keys: ['p', 's'], type: 'keydown', expect: [false, false] },
  { name: 'Shift+P and Alt+S', keys: ['Shift+KeyP', 'Alt+s'], type: 'keydown', expect: [false, false] },
  // A window capture listener runs before the guard; when it stops the event, nothing is prevented.
  { name: 'right click stopped at the window first', right_click: '#text', type: 'contextmenu', stop_at: 'window', expect: [false] },
  { name: 'Ctrl+S stopped at the window first', keys: ['Control+s'], type: 'keydown', stop_at: 'window', expect: [false] },
  // The guard listens in the capture phase: a page that stops the event on its way back up is late.
  { name: 'right click stopped by the page at the body', right_click: '#text', type: 'contextmenu', stop_at: 'body', expect: [true] },
  { name: 'Ctrl+P stopped by the page at the body', focus: '#text-input', keys: ['Control+p'], type: 'keydown', stop_at: 'body', expect: [true] },
];

async function open_page(context, with_guard) {
  const page = await context.newPage();
  if (with_guard) await page.addInitScript(guard_script);
  await page.route('https://guard.test/**', (route) =>
    route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: fixture }));
  await page.goto(page_url);
  await page.waitForFunction(() => customElements.get('shadow-field') !== undefined);
  return page;
}

async function center_of(page, selector) {
  const box = await page.locator(selector).boundingBox();
  assert.ok(box, `${selector} has no box`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Sends the row's input and returns, per event of the row's type, what the page saw.
async function perform(page, row) {
  await page.evaluate((stop_at) => {
    window.seen = [];
    window.stopped = [];
    window.stop_at = stop_at;
    document.activeElement?.blur();
  }, row.stop_at ?? '');
  if (row.focus) await page.focus(row.focus);
  if (row.right_click) {
    const at = await center_of(page, row.right_click);
    await page.mouse.click(at.x, at.y, { button: 'right' });
  }
  for (const combo of row.keys ?? []) await page.keyboard.press(combo);
  if (row.down_up) {
    for (const key of row.down_up) await page.keyboard.down(key);
    for (const key of [...new Set(row.down_up)].reverse()) await page.keyboard.up(key);
  }
  return page.evaluate((type) => {
    // A stopped event never reached the recorder: read it back after its dispatch has ended.
    const stopped = window.stopped.map((e) => ({
      type: e.type, key: e.key, repeat: e.repeat, prevented: e.defaultPrevented,
    }));
    return [...window.seen, ...stopped].filter((e) => e.type === type);
  }, row.type);
}

function significant(events) {
  return events.filter((e) => e.type !== 'keydown' || !modifiers.has(e.key));
}

let context;
let user_data_dir;

before(async () => {
  user_data_dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kw-guard-'));
  context = await chromium.launchPersistentContext(user_data_dir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await context?.close();
  if (user_data_dir) fs.rmSync(user_data_dir, { recursive: true, force: true });
});

describe('with the page guard script', () => {
  let page;
  before(async () => { page = await open_page(context, true); });
  after(async () => { await page?.close(); });

  for (const row of cases) {
    test(row.name, async () => {
      const events = significant(await perform(page, row));
      assert.deepEqual(events.map((e) => e.prevented), row.expect,
        `events seen: ${JSON.stringify(events)}`);
      if (row.expect_repeat) assert.deepEqual(events.map((e) => e.repeat), row.expect_repeat);
    });
  }

  test('the page\'s own listener on the target still receives a prevented context menu', async () => {
    await perform(page, { right_click: '#text', type: 'contextmenu' });
    const own = await page.evaluate(() => window.seen.filter((e) => e.type === 'target-listener'));
    assert.deepEqual(own, [{ type: 'target-listener', prevented: true }]);
  });

  test('a reload gets the guard again', async () => {
    await page.reload();
    const events = significant(await perform(page, { keys: ['Control+p'], type: 'keydown' }));
    assert.deepEqual(events.map((e) => e.prevented), [true]);
  });
});

// The same inputs on the same page without the script: nothing is prevented, so every "true"
// above is the guard's doing and not the page's or the browser's.
describe('without the page guard script', () => {
  let page;
  before(async () => { page = await open_page(context, false); });
  after(async () => { await page?.close(); });

  for (const row of cases) {
    test(row.name, async () => {
      const events = significant(await perform(page, row));
      assert.deepEqual(events.map((e) => e.prevented), row.expect.map(() => false),
        `events seen: ${JSON.stringify(events)}`);
    });
  }
});
