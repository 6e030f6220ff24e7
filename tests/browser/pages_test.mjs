// The gateway's pages in real headless Chromium: / lists the stand-in's channels with the
// programme on now and next, its tuner table follows a viewer, hostile names and titles show as
// text and run nothing, /watch/1 plays (the video's clock runs 5 s) and zaps to the next channel,
// all through a gateway that asks for its token. Screenshots of / and /watch/1 are kept.
// usage: node pages_test.mjs --build-dir DIR --npm-dir DIR --out-dir DIR (exit 77: skipped)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';

const args = h.parseArgs(process.argv.slice(2));
const parts = h.browserParts(args['npm-dir']);
if (parts.missing) {
  console.log('skipped: ' + parts.missing);
  process.exit(h.SKIP);
}
const outDir = args['out-dir'];
fs.mkdirSync(outDir, { recursive: true });

const HOSTILE_NAME = `<script>window.__pwned='name'</script><img src=x onerror="window.__pwned='img'"> "Q" & 'A'`;
const HOSTILE_TITLE = `</b></td></span><b onmouseover="window.__pwned='title'">&amp; <script>window.__pwned='title'</script>`;
const TOKEN = 'tk-Br0w-7Qz';
const q = '?token=' + TOKEN;
const failures = [];

async function check(name, body) {
  try {
    await body();
    console.log('ok - ' + name);
  } catch (error) {
    failures.push(name);
    console.log('not ok - ' + name + '\n' + (error.stack || error));
  }
}

function waitIn(page, what, fn, ...fnArgs) {
  return h.deadline(page.waitForFunction(fn, { polling: 200, timeout: 0 }, ...fnArgs), what);
}

// The stand-in's programme on at `now` and the next, for every channel: its own guide.
async function expectedGuide(api, now) {
  const reply = await api('epg3', { dtime: now - 12 * 3600, period: 24 });
  const out = {};
  for (const [id, entry] of Object.entries(reply.epg3)) {
    const programmes = entry.epg.map((p) => ({ title: p.progname, start: Number(p.ut_start) }))
      .sort((a, b) => a.start - b.start);
    const next = programmes.findIndex((p) => p.start > now);
    out[id] = { now: programmes[next - 1].title, next: programmes[next].title };
  }
  return out;
}

let standIn, gateway, browser;
try {
  standIn = await h.startStandIn(args['build-dir'], ['--channels', '6', '--radio', '0',
    '--channel-name', '2=' + HOSTILE_NAME, '--programme-title', '2=' + HOSTILE_TITLE]);
  gateway = await h.startGateway(args['build-dir'], standIn, ['--token', TOKEN, '--tuners', '2']);
  browser = await h.launch(parts);
  const api = await h.standInApi(standIn);
  const names = {};
  for (const group of (await api('channel_list')).groups)
    for (const channel of group.channels) names[channel.id] = channel.name;
  assert.equal(names[2], HOSTILE_NAME, 'the stand-in took the hostile name');

  const home = await browser.newPage();
  const homeErrors = h.watchPage(home);
  await home.setViewport({ width: 1200, height: 900 });

  await check('/ lists every channel with its exact name and the programme now and next', async () => {
    await home.goto(gateway.url + '/' + q);
    await waitIn(home, 'the page to read /now.json', () => document.body.dataset.refreshed);
    const now = Number(await home.evaluate(() => document.body.dataset.refreshed));
    const expected = await expectedGuide(api, now);
    const rows = await home.evaluate(() => [...document.querySelectorAll('#channel-rows tr')].map((row) => ({
      id: row.id.slice(1),
      name: row.cells[1].querySelector('a').textContent,
      now: row.cells[2].querySelector('b')?.textContent,
      next: row.cells[3].querySelector('b')?.textContent,
    })));
    assert.deepEqual(rows.map((r) => r.id).sort(), Object.keys(names).sort());
    for (const row of rows) {
      assert.equal(row.name, names[row.id], 'channel ' + row.id);
      assert.equal(row.now, expected[row.id].now, 'now on channel ' + row.id);
      assert.equal(row.next, expected[row.id].next, 'next on channel ' + row.id);
    }
    const copied = await home.$$eval('#addresses input.copy', (inputs) => inputs.map((i) => i.value));
    assert.ok(copied.includes(gateway.url + '/playlist.m3u' + q), copied.join('\n'));
    await home.screenshot({ path: path.join(outDir, 'home.png'), fullPage: true });
  });

  await check('hostile names and titles are text and run nothing', async () => {
    const found = await home.evaluate(() => ({
      pwned: window.__pwned === undefined ? 'none' : window.__pwned,
      scripts: document.scripts.length,
      planted: document.querySelectorAll('img[src="x"], b[onmouseover]').length,
      title: document.querySelector('#c2 td:nth-child(3) b').textContent,
    }));
    assert.deepEqual(found, { pwned: 'none', scripts: 1, planted: 0, title: HOSTILE_TITLE });
  });

  await check('the page without JavaScript shows the same channels and programmes', async () => {
    const plain = await browser.newPage();
    await plain.setJavaScriptEnabled(false);
    const before = Math.floor(Date.now() / 1000);
    await plain.goto(gateway.url + '/' + q);
    const after = Math.floor(Date.now() / 1000);
    const [early, late] = [await expectedGuide(api, before), await expectedGuide(api, after)];
    const rows = await plain.evaluate(() => [...document.querySelectorAll('#channel-rows tr')].map((row) => [
      row.id.slice(1), row.cells[1].querySelector('a').textContent, row.cells[2].querySelector('b').textContent]));
    assert.equal(rows.length, Object.keys(names).length);
    for (const [id, name, now] of rows) {
      assert.equal(name, names[id]);
      assert.ok(now === early[id].now || now === late[id].now, 'channel ' + id + ': ' + now);
    }
    await plain.close();
  });

  await check('the tuner table follows a viewer', async () => {
    const viewer = new AbortController();
    const reply = await fetch(gateway.url + '/stream/3' + q, { signal: viewer.signal });
    const reading = (async () => { for await (const _ of reply.body); })().catch(() => {});
    await waitIn(home, 'channel 3 in the tuner table with its viewer', () => {
      const row = document.querySelector('#tuner-rows tr[data-id="3"]');
      return row && row.cells[2].textContent === '127.0.0.1';
    });
    viewer.abort();
    await reading;
    await waitIn(home, 'channel 3 to leave the tuner table', () => !document.querySelector('#tuner-rows tr[data-id="3"]'));
    assert.equal(await home.$eval('#in-use', (e) => e.textContent), '0');
  });
  assert.deepEqual(homeErrors, []);

  await check('/watch/1 plays, zaps to the next channel and shows its hostile name as text', async () => {
    const watch = await browser.newPage();
    const errors = h.watchPage(watch);
    await watch.setViewport({ width: 1000, height: 800 });
    await watch.evaluateOnNewDocument(h.CLOCK_PROBE);
    await watch.goto(gateway.url + '/watch/1' + q);
    await waitIn(watch, "the video's clock to run", () => window.__clock.firstRun !== null);
    const start = await watch.$eval('#video', (v) => v.currentTime);
    await waitIn(watch, "the video's clock to run 5 s", (from) => document.getElementById('video').currentTime >= from + 5, start);
    await watch.screenshot({ path: path.join(outDir, 'watch-1.png') });
    assert.equal(await watch.$eval('#video', (v) => v.error), null);

    await watch.evaluate(() => { window.__zapAt = performance.now(); document.getElementById('next').click(); });
    await waitIn(watch, 'channel 2 to play', () => location.pathname === '/watch/2' &&
      window.__clock.emptiedAt > window.__zapAt && window.__clock.runAt !== null);
    const zapped = await watch.$eval('#video', (v) => v.currentTime);
    await waitIn(watch, "channel 2's clock to run 2 s", (from) => document.getElementById('video').currentTime >= from + 2, zapped);
    const shown = await watch.evaluate(() => ({
      name: document.getElementById('name').textContent,
      title: document.getElementById('now-title').textContent,
      pageTitle: document.title,
      pwned: window.__pwned === undefined ? 'none' : window.__pwned,
      scripts: document.scripts.length,
      search: location.search,
    }));
    assert.deepEqual(shown, { name: HOSTILE_NAME, title: HOSTILE_TITLE, pageTitle: HOSTILE_NAME + ' - Zarvo.TV',
                              pwned: 'none', scripts: 2, search: q });
    // The gateway agrees: channel 2 has the page as its viewer, and channel 1 was let go.
    await h.deadline((async () => {
      for (;;) {
        const status = await (await fetch(gateway.url + '/status' + q)).json();
        const tuners = status.tuners.map((t) => t.channel + ':' + t.viewers).join(' ');
        if (tuners === '2:1') return;
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
    })(), 'the gateway to show channel 2 alone');
    assert.deepEqual(errors, []);
    await watch.close();
  });

  await check('the pages, their files and /now.json want the token', async () => {
    for (const p of ['/', '/watch/1', '/now.json', '/assets/mpegts.js']) {
      const reply = await fetch(gateway.url + p, { headers: { Accept: 'text/html' } });
      assert.equal(reply.status, 401, p);
    }
  });
} catch (error) {
  failures.push('setup');
  console.log('not ok - setup\n' + (error.stack || error));
} finally {
  if (browser) await browser.close();
  for (const child of [gateway, standIn]) if (child) await child.stop();
}
if (failures.length) {
  console.log('gateway output:\n' + (gateway ? gateway.output : ''));
  process.exit(1);
}
console.log('screenshots in ' + outDir);
