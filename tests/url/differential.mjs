// Differential test of shell::Url against Node's WHATWG URL on generated inputs.
//
//   node differential.mjs <url_driver> [wpt folder (default: wpt/ beside this file)] [count]
//
// Makes `count` inputs (default 120000) from a fixed seed: mutations of the conformance inputs
// and random strings of the characters that steer the parser. Each goes through Node's URL and
// through url_driver; href and host must agree. Node 20 is older than the conformance data and
// wrong in a few places; the rules below name each such class of inputs. Every rule is checked
// before the run: against the web-platform-tests data (urltestdata.json and toascii.json; the
// unit tests run IdnaTestV2.json) where Node contradicts it, and by probes
// whose result follows from the Standard's steps where the data has no such case. A rule that
// no longer matches Node, or a Node disagreement with the data that no rule explains, fails the
// run; so does every generated mismatch that no rule explains.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import punycode from 'node:punycode';
import { fileURLToPath } from 'node:url';

const [driver, wptArgument, countText] = process.argv.slice(2);
if (!driver) {
  console.error('usage: node differential.mjs <url_driver> [wpt folder] [count]');
  process.exit(2);
}
const total = Number(countText ?? 120000);
const wptDir = wptArgument || fileURLToPath(new URL('./wpt/', import.meta.url));

const hostError = 'the host is empty or not a valid domain';
const schemeError = 'the address has no scheme and no base to resolve it against';
const specialSchemes = new Set(['http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:']);
// Letters of bidi class R or AL: Hebrew, Arabic, Syriac, Thaana, NKo, their presentation forms,
// and the right-to-left scripts of the supplementary planes.
const rightToLeft =
  /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;
// Characters whose UTS 46 mapping changed in Unicode 15.1 and 16.
const newerIdnaMapping =
  /[\u04c0\u10a0-\u10c5\u115f\u1160\u17b4\u17b5\u180e\u1e9e\u2061-\u2063\u206a-\u206f\u2132\u2183\u3164\uffa0\u{1d173}-\u{1d17a}\u{2f868}\u{2f874}\u{2f91f}\u{2f95f}\u{2f9bf}]/u;

const hasDotSegment = (pathname) =>
  pathname.split('/').slice(1).some((segment) => /^(\.|%2e){1,2}$/i.test(segment));

function hasOpaquePath(text) {
  try {
    const url = new URL(text);
    return !specialSchemes.has(url.protocol) && url.host === '' && !url.pathname.startsWith('/') &&
      !text.trim().slice(url.protocol.length).startsWith('//');
  } catch {
    return false;
  }
}

// ---- Known deviations of Node ------------------------------------------------------------------
// explains(input, ours, node, base) says whether the rule accounts for the difference; `ours`
// is {ok, href, host, pathname, opaque} or {ok: false, error}; `node` is {ok, href, host,
// pathname} or {ok: false}. `data` names the file in which Node contradicts the expected
// result; `probes` are inputs the data lacks, with the result the Standard's steps give.
const rules = [
  {
    name: 'opaque-path-space-before-query-or-fragment',
    why: 'a space that ends an opaque path right before "?" or "#" is written "%20"; Node keeps ' +
      'the space',
    data: 'urltestdata.json',
    explains(input, ours, node) {
      if (!ours.ok || !node.ok || !ours.opaque || ours.host !== node.host) return false;
      const end = ours.href.search(/[?#]/);
      if (end < 3 || ours.href.slice(end - 3, end) !== '%20') return false;
      return node.href === ours.href.slice(0, end - 3) + ' ' + ours.href.slice(end);
    },
  },
  {
    name: 'caret-in-path',
    why: '"^" is in the path percent-encode set; Node leaves it unencoded in paths',
    data: 'urltestdata.json',
    explains(input, ours, node) {
      if (!input.includes('^') || !ours.ok || !node.ok || ours.host !== node.host) return false;
      const caret = (s) => s.replaceAll('%5E', '^').replaceAll('%5e', '^');
      return caret(ours.href) === caret(node.href);
    },
  },
  {
    name: 'unicode-16-idna-mappings',
    why: 'UTS 46 for Unicode 15.1 and 16 maps ẞ to ß, Ⴀ-Ⴥ, Ӏ, Ↄ and a few others to letters, ' +
      'and ignores some invisible characters; Node still has the older table',
    data: 'toascii.json',
    explains(input, ours, node) {
      return newerIdnaMapping.test(input) && (!ours.ok || !node.ok || ours.host !== node.host);
    },
  },
  {
    name: 'no-bidi-check',
    why: 'a domain with a right-to-left letter must meet the bidi rule (CheckBidi, RFC 5893); ' +
      'Node accepts labels that mix left-to-right and right-to-left letters',
    probes: [
      // "aא": a label that starts left-to-right may hold no letter of class R (rule 5).
      { input: 'https://a\u05d0/', base: null, standard: null },
      { input: 'https://\u05d0\u05d1.example/', base: null, standard: 'https://xn--4dbc.example/' },
    ],
    explains(input, ours, node) {
      // The letter may be in the input or only in Node's host, as in "xn--zca256%41".
      return !ours.ok && ours.error === hostError && node.ok &&
        (rightToLeft.test(input) || rightToLeft.test(punycode.toUnicode(node.host)));
    },
  },
  {
    name: 'punycode-label-not-checked',
    why: 'an "xn--" label must decode to a label that is not all ASCII and does not itself ' +
      'start with "xn--"; Node lets such labels through',
    probes: [
      // "xn--zcaz-" decodes to "zcaz": all ASCII, so an error (UTS 46, processing step 4).
      { input: 'https://\u00e9.xn--zcaz-/', base: null, standard: null },
      // "xn--xn--a--gua" decodes to "xn--a-ä": with CheckHyphens false, an error (V4).
      { input: 'https://xn--xn--a--gua.pt/', base: null, standard: null },
    ],
    explains(input, ours, node) {
      if (ours.ok || ours.error !== hostError || !node.ok) return false;
      return node.host.replace(/:\d+$/, '').split('.').some((label) => {
        if (!label.startsWith('xn--')) return false;
        try {
          const decoded = punycode.decode(label.slice(4));
          return /^[\x00-\x7f]*$/.test(decoded) || decoded.startsWith('xn--') ||
            punycode.encode(decoded) !== label.slice(4);
        } catch {
          return true;
        }
      });
    },
  },
  {
    name: 'fragment-after-relative-input-on-opaque-base',
    why: 'only an input that starts with "#" resolves against a base with an opaque path; ' +
      'Node also resolves inputs such as "a#b" there',
    probes: [
      // No scheme state: base has an opaque path and c is not "#": failure.
      { input: 'a#b', base: 'sc:sd', standard: null },
      { input: '#b', base: 'sc:sd', standard: 'sc:sd#b' },
    ],
    explains(input, ours, node, base) {
      if (ours.ok || ours.error !== schemeError || !node.ok || base === null) return false;
      return input.includes('#') && hasOpaquePath(base);
    },
  },
  {
    name: 'dot-segments-left-in-path',
    why: 'a parsed path never keeps a "." or ".." segment; Node leaves them when a segment ' +
      'before them starts with a dot, as in "/a/.x/.."',
    probes: [{ input: 'http://h/a/.x/..', base: null, standard: 'http://h/a/' }],
    explains(input, ours, node) {
      return ours.ok && node.ok && hasDotSegment(node.pathname) && !hasDotSegment(ours.pathname);
    },
  },
  {
    name: 'double-dot-at-root-of-non-special-path',
    why: 'a ".." that ends a path leaves an empty last segment, so "sc:/.." is "sc:/"; Node ' +
      'drops the path of a non-special URL there',
    probes: [
      // Path state: shorten the path, then append the empty string since c is not "/".
      { input: 'sc:/..', base: null, standard: 'sc:/' },
      { input: 'sc://h/a/../..', base: null, standard: 'sc://h/' },
    ],
    explains(input, ours, node) {
      if (!ours.ok || !node.ok || ours.pathname !== '/' || node.pathname !== '') return false;
      if (!/\.\.|%2e/i.test(input)) return false;
      let k = 0;
      while (k < node.href.length && ours.href[k] === node.href[k]) ++k;
      return ours.href[k] === '/' && ours.href.slice(k + 1) === node.href.slice(k);
    },
  },
  {
    name: 'file-segment-that-starts-like-a-drive-letter',
    why: 'only a first segment of exactly a letter and ":" is a drive letter that ".." keeps; ' +
      'Node also keeps longer segments such as "C:x"',
    probes: [
      // Shorten a path: path[0] "C:x" is not a normalized Windows drive letter, so it goes.
      { input: 'file:///C:x/..', base: null, standard: 'file:///' },
    ],
    explains(input, ours, node) {
      if (!ours.ok || !node.ok || !ours.href.startsWith('file:')) return false;
      const first = /^\/[A-Za-z]:[^/]+/.exec(node.pathname);
      return first !== null && !ours.pathname.startsWith(first[0]);
    },
  },
];

// ---- Running both parsers ----------------------------------------------------------------------
function nodeParse(input, base) {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    return { ok: true, href: url.href, host: url.host, pathname: url.pathname };
  } catch {
    return { ok: false };
  }
}

const hex = (s) => Buffer.from(s, 'utf8').toString('hex');

function driverParse(cases) {
  if (cases.length === 0) return [];
  const lines = cases.map(([input, base]) =>
    (base === null ? hex(input) : `${hex(input)} ${hex(base)}`));
  const run = spawnSync(driver, [], {
    input: lines.join('\n') + '\n',
    maxBuffer: 1 << 30,
    encoding: 'utf8',
  });
  if (run.status !== 0) {
    console.error(`url_driver failed (status ${run.status}, ${run.error ?? ''}): ${run.stderr}`);
    process.exit(1);
  }
  const out = run.stdout.split('\n');
  out.pop();
  if (out.length !== cases.length) {
    console.error(`url_driver answered ${out.length} lines for ${cases.length} cases`);
    process.exit(1);
  }
  return out.map((line) => {
    const f = line.split('\t');
    if (f[0] === 'ok') return { ok: true, href: f[1], host: f[2], pathname: f[3], opaque: f[4] === '1' };
    return { ok: false, error: f[1] };
  });
}

const same = (a, b) => a.ok === b.ok && (!a.ok || (a.href === b.href && a.host === b.host));
const show = (r) => (r.ok ? `${JSON.stringify(r.href)} host ${JSON.stringify(r.host)}` : 'failure');
const explainer = (input, ours, node, base) =>
  rules.find((r) => r.explains(input, ours, node, base));

// ---- Checking the rules ------------------------------------------------------------------------
let failed = false;
const fail = (message) => {
  console.error(message);
  failed = true;
};

// Conformance files as [input, base, expected] with expected {ok, href, host} or {ok: false}.
function loadData(name) {
  const file = path.join(wptDir, name);
  if (!existsSync(file)) {
    console.error(`${file} is missing: the conformance data is part of the tree`);
    process.exit(1);
  }
  const items = JSON.parse(readFileSync(file, 'utf8')).filter((c) => typeof c === 'object');
  if (name === 'urltestdata.json') {
    return items.map((c) => [c.input, c.base,
      c.failure ? { ok: false } : { ok: true, href: c.href, host: c.host }]);
  }
  return items.filter((c) => c.input !== '').map((c) => [`https://${c.input}/x`, null,
    c.output === null ? { ok: false } : { ok: true, href: `https://${c.output}/x`, host: c.output }]);
}

// Cases of the data that expect an ASCII "xn--" host unchanged where UTS 46 refuses it: they
// must fail (punycode_cases.json says why for each).
const punycodeCases = JSON.parse(readFileSync(
  new URL('./punycode_cases.json', import.meta.url), 'utf8')).cases;
function correctData(name, cases) {
  for (const entry of punycodeCases.filter((c) => c.file === name)) {
    const input = name === 'urltestdata.json' ? entry.input : `https://${entry.input}/x`;
    const found = cases.find(([i, b, expected]) => i === input &&
      (b ?? null) === (entry.base ?? null) && expected.ok);
    if (found) {
      found[2] = { ok: false };
    } else {
      fail(`punycode_cases.json: ${name} has no case ${JSON.stringify(entry.input)} that ` +
        'expects success: remove the entry');
    }
  }
  return cases;
}

const dataFiles = ['urltestdata.json', 'toascii.json'];
const data = Object.fromEntries(dataFiles.map((name) => [name, correctData(name, loadData(name))]));
const usedIn = new Map(rules.map((r) => [r.name, new Set()]));
for (const name of dataFiles) {
  const cases = data[name];
  const ours = driverParse(cases);
  let nodeWrong = 0;
  cases.forEach(([input, base, expected], i) => {
    if (!same(ours[i], expected)) {
      fail(`${name} ${JSON.stringify(input)}: ours ${show(ours[i])}, data ${show(expected)}`);
    }
    const node = nodeParse(input, base);
    if (same(node, expected)) return;
    ++nodeWrong;
    const rule = explainer(input, ours[i], node, base);
    if (rule) {
      usedIn.get(rule.name).add(name);
    } else {
      fail(`${name}: Node differs on ${JSON.stringify(input)} with no rule: Node ${show(node)}, ` +
        `data ${show(expected)}`);
    }
  });
  console.log(`${name}: Node disagrees with the data on ${nodeWrong} of ${cases.length} cases`);
}
for (const rule of rules) {
  if (rule.data && !usedIn.get(rule.name).has(rule.data)) {
    fail(`rule ${rule.name} explains no case of ${rule.data}: remove it or fix it`);
  }
  const probes = rule.probes ?? [];
  const ours = driverParse(probes.map((p) => [p.input, p.base]));
  probes.forEach((probe, i) => {
    const standard = probe.standard === null ? { ok: false } : { ok: true, href: probe.standard };
    const node = nodeParse(probe.input, probe.base);
    if (ours[i].ok !== standard.ok || (standard.ok && ours[i].href !== standard.href)) {
      fail(`rule ${rule.name}: probe ${JSON.stringify(probe.input)} gives ${show(ours[i])}`);
    } else if (node.ok === standard.ok && (!standard.ok || node.href === standard.href)) {
      // Node is right here: fine for a probe of the accepted side, stale if no probe differs.
    } else if (!rule.explains(probe.input, ours[i], node, probe.base)) {
      fail(`rule ${rule.name} does not explain its probe ${JSON.stringify(probe.input)}`);
    } else {
      usedIn.get(rule.name).add('probes');
    }
  });
  if (probes.length > 0 && !usedIn.get(rule.name).has('probes')) {
    fail(`rule ${rule.name}: Node gets every probe right now: remove the rule`);
  }
}

// ---- Generating inputs -------------------------------------------------------------------------
let state = 0x6b77_7572; // fixed seed
function random() {
  // mulberry32
  state = (state + 0x6d2b79f5) | 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const pieces = [
  '/', '/', '//', '\\', '@', ':', '::', '%', '[', ']', '.', '..', '?', '#', '\t', '\n', '\r', ' ',
  '0', '1', '7', '9', '08', '0x', '0X', '255', '256', '4294967295', '127', 'ffff', 'a', 'b', 'f',
  'G', 'x', 'Z', '%2e', '%2E', '%41', '%2f', '%5c', '%00', '%zz', '%%', '%e4%b8%ad', '%C3%A9',
  'localhost', 'xn--', 'xn--zca', 'C:', 'c|', '-', '_', '~', '+', '^', '|', '<', '"', "'", '`',
  '{', '}', '=', ';', ',', '$', '&', '!', '*', '(', 'é', 'ß', 'ü', 'Ö', '中', '😀', '\u3002',
  '\uff21', '\uff0e', '\u00ad', '\u200d', '\u200b', 'א', 'ا', '\u0301', '\u00a0', '\u2028',
  '\u1e9e', '\u10a0', '\x00', '\x1f', '\x7f', '\ufffd',
];
const schemes = [
  'http:', 'https:', 'HTTPS:', 'file:', 'ws:', 'wss:', 'ftp:', 'sc:', 'blob:', 'data:', 'about:',
  'mailto:', 'javascript:', 'web+demo:', '', '', '',
];
const bases = [
  null, null, null, 'https://kringwijzer.nl/a/b?c#d', 'http://user:pw@h:81/p/q', 'file:///C:/dir/',
  'file://host/share/x', 'sc://h/a/b', 'sc:opaque', 'about:blank', 'http://[::1]/', 'ws://h/',
];

function randomString() {
  let s = pick(schemes);
  const n = 1 + Math.floor(random() * 12);
  for (let i = 0; i < n; ++i) s += pick(pieces);
  return s;
}

function mutate(text) {
  let cps = Array.from(text);
  const steps = 1 + Math.floor(random() * 3);
  for (let k = 0; k < steps; ++k) {
    const at = Math.floor(random() * (cps.length + 1));
    switch (Math.floor(random() * 7)) {
      case 0: cps.splice(at, 0, ...Array.from(pick(pieces))); break;
      case 1: cps.splice(at, 1); break;
      case 2: cps.splice(at, 1, ...Array.from(pick(pieces))); break;
      case 3: { // repeat a stretch
        const len = Math.floor(random() * 6);
        cps.splice(at, 0, ...cps.slice(at, at + len));
        break;
      }
      case 4: // change the case of a stretch
        cps = cps.map((c, i) => (i >= at && i < at + 4
          ? (random() < 0.5 ? c.toUpperCase() : c.toLowerCase()) : c));
        break;
      case 5: cps = cps.slice(0, at); break;
      default: cps.splice(at, 0, ...Array.from(pick(schemes))); break;
    }
  }
  return cps.join('');
}

const seeds = data['urltestdata.json'].map(([input, base]) => [input, base]);
const cases = [];
for (let i = 0; i < total; ++i) {
  if (i % 2 === 0) {
    const [input, base] = pick(seeds);
    cases.push([mutate(input), random() < 0.2 ? pick(bases) : base]);
  } else {
    cases.push([randomString(), pick(bases)]);
  }
}

// ---- Comparing ---------------------------------------------------------------------------------
const ours = driverParse(cases);
const explained = new Map(rules.map((r) => [r.name, 0]));
let agreed = 0;
let unexplained = 0;
cases.forEach(([input, base], i) => {
  const node = nodeParse(input, base);
  if (same(ours[i], node)) {
    ++agreed;
    return;
  }
  const rule = explainer(input, ours[i], node, base);
  if (rule) {
    explained.set(rule.name, explained.get(rule.name) + 1);
    return;
  }
  ++unexplained;
  if (unexplained <= 25) {
    console.error(`mismatch: input ${JSON.stringify(input)} base ${JSON.stringify(base)}\n` +
      `  ours ${show(ours[i])}${ours[i].ok ? '' : ` (${ours[i].error})`}\n  node ${show(node)}`);
  }
});

console.log(`differential: ${cases.length} inputs, ${agreed} agree, ` +
  `${cases.length - agreed - unexplained} differ by a known Node deviation, ` +
  `${unexplained} unexplained`);
for (const rule of rules) console.log(`  ${rule.name}: ${explained.get(rule.name)}: ${rule.why}`);
if (failed) console.error('the deviation rules do not hold: see above');
process.exit(failed || unexplained > 0 ? 1 : 0);
