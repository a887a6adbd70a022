// SPDX-License-Identifier: MIT
// zelhost's page in a real browser: Debian's chromium, headless, driven through
// playwright-core. zelhost serves twelve outstations, one of them with a master; the
// page's grid shows which has one, the search narrows it, a teleindication switched from
// the page comes back as an SOE record on it, and a line taken down from the page drops
// the master. With ZELHOST_SCREENSHOTS=DIR it leaves pictures of the page there.
// Exits 77 (skipped) when node_modules, chromium or zelhost is missing.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { test } from 'node:test';

const factor = Math.max(1, Number(process.env.KZ_TEST_TIMEOUT_FACTOR) || 1);
const within = (ms) => ms * factor;

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch {}
  }
  return '';
}

function skip(why) {
  console.log(`skipped: ${why}`);
  process.exit(77);
}

const exe = process.env.ZELHOST_EXE;
const chromiumPath = findChromium();
if (!exe || !existsSync(exe)) skip('ZELHOST_EXE names no zelhost');
if (!chromiumPath) skip("Debian's chromium is not installed (or set CHROMIUM)");
let chromium;
try {
  ({ chromium } = createRequire(import.meta.url)('playwright-core'));
} catch {
  skip('playwright-core is not installed: npm ci in tests/tools/zelhost/web');
}

const station = `[[outstation]]
count = 12
[outstation.task]
name = "rtu-{i}"
handle = 1
[[outstation.yc]]
appno = 0
group = 0
count = 8
value = 230.0
[[outstation.yx]]
appno = 0
group = 0
count = 16
per_group = 8
[[outstation.yx_number]]
no = 1000
appno = 0
count = 16
[[outstation.dd]]
appno = 0
group = 0
count = 2
[[outstation.channel]]
number = 1
device = 1
transport = "tcp-server"
port = 0
[outstation.simulation]
yc_period_ms = 1000
yx_period_ms = 0
dd_period_ms = 1000
`;

// zelhost on the station; resolves with its API's address and the channels' ports.
function startHost(dir) {
  writeFileSync(path.join(dir, 'station.toml'), station);
  const child = spawn(exe, [path.join(dir, 'station.toml'), '--no-monitor', '--status-interval', '0',
    '--http', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const ports = [];
    const timer = setTimeout(() => reject(new Error('zelhost did not start: ' + out)), within(20000));
    child.stdout.on('data', (d) => {
      out += d;
      for (const m of out.matchAll(/^listening on 127\.0\.0\.1:(\d+)$/gm)) ports[ports.length] = Number(m[1]);
      const api = out.match(/^api: (http:\/\/127\.0\.0\.1:\d+\/)$/m);
      const all = [...out.matchAll(/^listening on 127\.0\.0\.1:(\d+)$/gm)].map((m) => Number(m[1]));
      if (api && all.length === 12) {
        clearTimeout(timer);
        resolve({ child, url: api[1], ports: all, output: () => out });
      }
    });
    child.on('exit', (code) => reject(new Error(`zelhost ended (${code}): ${out}`)));
  });
}

test('the page shows the grid, switches a point and sees its SOE, takes a line down', async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'zelhost-page-'));
  const host = await startHost(dir);
  const master = net.connect(host.ports[2], '127.0.0.1');
  await new Promise((r) => master.on('connect', r));
  const masterClosed = new Promise((r) => master.on('close', r));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  // The sandbox is off only for root, where chromium cannot have it; playwright would
  // otherwise turn it off always.
  const root = process.getuid && process.getuid() === 0;
  if (root) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(path.join(dir, 'profile'), {
    executablePath: chromiumPath, headless: true, chromiumSandbox: !root, args,
    viewport: { width: 1400, height: 900 },
  });
  try {
    const page = context.pages()[0] || (await context.newPage());
    page.setDefaultTimeout(within(15000));
    const outside = [];
    page.on('request', (r) => { if (!r.url().startsWith(host.url)) outside.push(r.url()); });
    await page.goto(host.url);

    // The grid: twelve outstations, the one with a master coloured as such.
    await page.waitForFunction(() => document.querySelectorAll('#grid .cell').length === 12);
    await page.waitForSelector('#grid .cell.up');
    const cells = await page.$$eval('#grid .cell', (cs) => cs.map((c) => [c.textContent, c.classList.contains('up')]));
    assert.deepEqual(cells.filter(([, up]) => up).map(([name]) => name), ['rtu-2']);
    assert.equal(cells[11][0], 'rtu-11');
    assert.match(await page.textContent('#summary'), /12 outstations, 1 with a master, 11 without/);

    await page.fill('#search', 'rtu-1');
    await page.waitForFunction(() => document.querySelectorAll('#grid .cell').length === 3);
    await page.fill('#search', '');
    await page.waitForFunction(() => document.querySelectorAll('#grid .cell').length === 12);

    // One outstation's values; a teleindication switched from the page, back as SOE.
    await page.click('#grid .cell[data-index="2"]');
    await page.waitForSelector('#yx button.toggle[data-appno="7"]');
    await page.waitForSelector('#yc tr[data-appno="3"]');
    await page.click('#yx button.toggle[data-appno="7"]');
    await page.waitForSelector('#soe li[data-yx-no="1007"][data-state="1"]');
    await page.waitForSelector('#yx tr[data-appno="7"] td.on');
    if (process.env.ZELHOST_SCREENSHOTS)
      await page.screenshot({ path: path.join(process.env.ZELHOST_SCREENSHOTS, 'zelhost-page.png') });

    // The line taken down from the page: the master is dropped, the cell shows the fault.
    await page.click('.channel button:text("line down")');
    await masterClosed;
    await page.waitForSelector('#grid .cell.faulty[data-index="2"]');
    if (process.env.ZELHOST_SCREENSHOTS)
      await page.screenshot({ path: path.join(process.env.ZELHOST_SCREENSHOTS, 'zelhost-page-fault.png') });
    await page.click('.channel button:text("clear")');
    await page.waitForSelector('#grid .cell.faulty', { state: 'detached' });
    assert.deepEqual(outside, []);
    assert.match(host.output(), /api: 127\.0\.0\.1:\d+ sets yx 7 of outstation 2 \(rtu-2\) to 1/);
  } finally {
    await context.close();
    master.destroy();
    const exited = new Promise((r) => host.child.on('exit', r));
    host.child.kill('SIGTERM');
    assert.equal(await exited, 0);
    rmSync(dir, { recursive: true, force: true });
  }
});
