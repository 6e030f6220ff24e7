// The gateway's pages in headless Chromium (Debian's), against the stand-in: how soon /watch/ID
// plays (a channel no one watches, and one already tuned), how soon a zap from the page plays, the
// errors over a stretch of playing, and / at 1000 channels (first paint, size). Each figure is
// printed beside its goal and its floor, measured in the same rounds: the same stream's first
// key frame to a plain HTTP client (node's fetch), the same page from a static file server.
// usage: node browser_bench.mjs --build-dir DIR --npm-dir DIR [--rounds N] [--play-seconds S]
import http from 'node:http';
import os from 'node:os';
import * as h from '../tests/browser/harness.mjs';

const args = h.parseArgs(process.argv.slice(2));
const parts = h.browserParts(args['npm-dir']);
if (parts.missing) {
  console.log('browser bench skipped: ' + parts.missing);
  process.exit(broken ? 1 : 0);
}
const rounds = Number(args.rounds || 5);
const playSeconds = Number(args['play-seconds'] || 60);
let missed = false;
let broken = false;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
function figure(label, value, unit, goal, floor, floorName) {
  const ok = value <= goal;
  missed ||= !ok;
  const floorText = floor === undefined ? '' : `  floor (${floorName}): ${floor.toFixed(0)} ${unit}`;
  console.log(`${label}: ${value.toFixed(0)} ${unit}  (goal: <= ${goal})${floorText}  ${ok ? 'ok' : 'MISSED'}`);
}

// A plain HTTP client's time until the stream's first key frame begins (the first transport
// packet marked as a random access point that starts a video frame), in ms: the soonest any player could show a picture.
async function firstKeyFrame(url) {
  const started = performance.now();
  const leave = new AbortController();
  const reply = await fetch(url, { signal: leave.signal });
  const reader = reply.body.getReader();
  let pending = Buffer.alloc(0);
  let ms = null;
  await h.deadline((async () => {
    while (ms === null) {
      const { value, done } = await reader.read();
      if (done) throw new Error(url + ' ended before a key frame');
      pending = Buffer.concat([pending, value]);
      let at = 0;
      for (; at + 188 <= pending.length; at += 188) {
        // The gateway's streams start and stay on whole packets.
        if (pending[at] !== 0x47) throw new Error(url + ' is not on whole transport packets');
        const adaptation = (pending[at + 3] & 0x20) && pending[at + 4] > 0;
        const payload = at + 5 + pending[at + 4];
        // A random access point that starts a video PES (stream id 0xE0..0xEF).
        if (adaptation && (pending[at + 5] & 0x40) && (pending[at + 1] & 0x40) && payload + 4 <= at + 188 &&
            pending[payload] === 0 && pending[payload + 1] === 0 && pending[payload + 2] === 1 &&
            (pending[payload + 3] & 0xF0) === 0xE0) {
          ms = performance.now() - started;
          break;
        }
      }
      pending = pending.subarray(at);
    }
  })(), 'a key frame of ' + url);
  leave.abort();
  await reader.cancel().catch(() => {});
  return ms;
}

const wait = (page, what, fn, ...fnArgs) => h.deadline(page.waitForFunction(fn, { polling: 20, timeout: 0 }, ...fnArgs), what);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function untuned(gateway, id) {
  await h.deadline((async () => {
    for (;;) {
      const status = await (await fetch(gateway.url + '/status')).json();
      if (!status.tuners.some((t) => t.channel === id)) return;
      await sleep(50);
    }
  })(), 'channel ' + id + ' to be let go');
}

let standIn, gateway, bigStandIn, bigGateway, browser;
try {
  standIn = await h.startStandIn(args['build-dir'], ['--channels', '24', '--radio', '0']);
  gateway = await h.startGateway(args['build-dir'], standIn, ['--tuners', '4']);
  browser = await h.launch(parts);
  console.log(`browser bench: ${await browser.version()}, load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  const page = await browser.newPage();
  const errors = h.watchPage(page);
  await page.evaluateOnNewDocument(h.CLOCK_PROBE);
  // Every channel's clip made once, as a stand-in that ran before has them.
  for (let id = 1; id <= 24; ++id) {
    await firstKeyFrame(gateway.url + '/stream/' + id);
    await untuned(gateway, id);
  }

  const cold = [], coldFloor = [], warm = [], warmFloor = [], zap = [], zapFloor = [];
  for (let round = 0; round < rounds; ++round) {
    const a = 1 + round * 4, b = a + 1, c = a + 2, held = a + 3;
    for (const id of [a, b, c, held]) await untuned(gateway, id);
    coldFloor.push(await firstKeyFrame(gateway.url + '/stream/' + b));
    await untuned(gateway, b);
    await page.goto(gateway.url + '/watch/' + a);
    await wait(page, "the video's clock", () => window.__clock.firstRun !== null);
    cold.push(await page.evaluate(() => window.__clock.firstRun));
    // A zap to the next channel, which no one watches.
    zapFloor.push(await firstKeyFrame(gateway.url + '/stream/' + c));
    await untuned(gateway, c);
    await page.evaluate(() => { window.__zapAt = performance.now(); document.getElementById('next').click(); });
    await wait(page, 'the zap to play', () => window.__clock.emptiedAt > window.__zapAt && window.__clock.runAt !== null);
    zap.push(await page.evaluate(() => window.__clock.runAt - window.__zapAt));
    // A channel someone else is watching already.
    const viewer = new AbortController();
    const reply = await fetch(gateway.url + '/stream/' + held, { signal: viewer.signal });
    const reading = (async () => { for await (const _ of reply.body); })().catch(() => {});
    await sleep(1500);
    warmFloor.push(await firstKeyFrame(gateway.url + '/stream/' + held));
    await page.goto(gateway.url + '/watch/' + held);
    await wait(page, "the tuned channel's clock", () => window.__clock.firstRun !== null);
    warm.push(await page.evaluate(() => window.__clock.firstRun));
    viewer.abort();
    await reading;
  }
  figure('browser /watch/ID, video clock running after the page opened (median of ' + rounds + ')', median(cold), 'ms', 1500, median(coldFloor), 'its first key frame to a plain HTTP client');
  figure('browser /watch/ID of a channel already tuned, clock running after the page opened', median(warm), 'ms', 500, median(warmFloor), 'the same');
  figure('browser zap from /watch to a channel no one watches, clock running after the click', median(zap), 'ms', 1500, median(zapFloor), 'the same');

  // Errors while playing: the console, the page, the video element, and frames it dropped.
  errors.length = 0;
  await page.goto(gateway.url + '/watch/1');
  await wait(page, "the video's clock", () => window.__clock.firstRun !== null);
  const from = await page.$eval('#video', (v) => v.currentTime);
  await sleep(playSeconds * 1000);
  const played = await page.$eval('#video', (v) => ({
    time: v.currentTime, error: v.error ? v.error.code : 0,
    dropped: v.getVideoPlaybackQuality().droppedVideoFrames, frames: v.getVideoPlaybackQuality().totalVideoFrames,
  }));
  console.log(`browser ${playSeconds} s of /watch/1: video clock advanced ${(played.time - from).toFixed(1)} s, ` +
              `${played.frames} frames, ${played.dropped} dropped`);
  figure(`browser ${playSeconds} s of /watch/1, decode and console errors`, errors.length + (played.error ? 1 : 0), 'errors', 0);
  if (errors.length) console.log('  ' + errors.join('\n  '));
  await page.close();

  // / at 1000 channels: first paint, and its size before icons.
  bigStandIn = await h.startStandIn(args['build-dir'], ['--channels', '1000', '--radio', '0']);
  bigGateway = await h.startGateway(args['build-dir'], bigStandIn, ['--guide-days', '2']);
  const html = await (await fetch(bigGateway.url + '/', { headers: { Accept: 'text/html' } })).text();
  // The floor: the same page and stylesheet from a plain static file server.
  const css = await (await fetch(bigGateway.url + '/assets/page.css')).text();
  const files = http.createServer((req, res) => {
    const isCss = req.url.startsWith('/assets/page.css');
    res.writeHead(isCss || req.url === '/' ? 200 : 404,
                  { 'Content-Type': isCss ? 'text/css' : 'text/html; charset=utf-8' });
    res.end(isCss ? css : req.url === '/' ? html.replace(/<script[^>]*><\/script>/g, '') : '');
  });
  await new Promise((resolve) => files.listen(0, '127.0.0.1', resolve));
  const fileUrl = 'http://127.0.0.1:' + files.address().port + '/';
  const paint = [], paintFloor = [];
  let bytes = 0, transferred = 0;
  for (let round = 0; round < rounds; ++round) {
    for (const [url, out] of [[fileUrl, paintFloor], [bigGateway.url + '/', paint]]) {
      const tab = await browser.newPage();
      await tab.goto(url, { waitUntil: 'load' });
      const entry = await tab.evaluate(() => {
        const paintEntry = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
        const nav = performance.getEntriesByType('navigation')[0];
        return { paint: paintEntry ? paintEntry.startTime : -1, bytes: nav.decodedBodySize, transferred: nav.transferSize };
      });
      out.push(entry.paint);
      if (out === paint) ({ bytes, transferred } = entry);
      await tab.close();
    }
  }
  files.close();
  figure('browser / at 1000 channels, first paint', median(paint), 'ms', 1000, median(paintFloor), 'the same page from a static file server');
  figure('browser / at 1000 channels, page before icons', bytes / 1000, 'kB', 300);
  console.log(`browser / at 1000 channels: ${(transferred / 1000).toFixed(0)} kB on the wire (compressed)`);
} catch (error) {
  console.log('browser bench: ' + (error.stack || error));
  broken = true;
} finally {
  if (browser) await browser.close();
  for (const child of [bigGateway, bigStandIn, gateway, standIn]) if (child) await child.stop();
}
process.exit(broken ? 1 : 0);
