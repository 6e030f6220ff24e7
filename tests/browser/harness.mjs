// What the browser tests and the browser benchmark share: the stand-in and `pvr-host serve` as
// subprocesses on loopback, Debian's Chromium driven by puppeteer-core (from the folder
// scripts/setup --browser installs it into), and waits on events with one stuck deadline.
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

export const STUCK_MS = 120000;
export const SKIP = 77;

export function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) args[argv[i].replace(/^--/, '')] = argv[i + 1];
  return args;
}

function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser']) {
    const found = spawnSync('sh', ['-c', 'command -v ' + name], { encoding: 'utf8' }).stdout.trim();
    if (found) return found;
  }
  return null;
}

// puppeteer-core and Chromium, or a reason they are missing.
export function browserParts(npmDir) {
  const chromium = chromiumPath();
  if (!chromium) return { missing: 'chromium is not installed (scripts/setup --browser)' };
  const manifest = path.join(npmDir || '', 'package.json');
  if (!npmDir || !fs.existsSync(path.join(npmDir, 'node_modules', 'puppeteer-core'))) {
    return { missing: 'puppeteer-core is not installed in ' + npmDir + ' (scripts/setup --browser)' };
  }
  const puppeteer = createRequire(manifest)('puppeteer-core');
  return { chromium, puppeteer };
}

export async function launch(parts) {
  return parts.puppeteer.launch({
    executablePath: parts.chromium,
    headless: true,
    protocolTimeout: STUCK_MS,
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--mute-audio',
           '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
           '--no-first-run', '--disable-extensions'],
  });
}

// A subprocess whose standard error is collected; `waitFor(re)` resolves with the match.
export class Child {
  constructor(argv, env) {
    this.output = '';
    this.proc = spawn(argv[0], argv.slice(1), { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    for (const stream of [this.proc.stdout, this.proc.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (text) => { this.output += text; this.proc.emit('output'); });
    }
  }

  waitFor(re, what) {
    return deadline(new Promise((resolve, reject) => {
      const check = () => {
        const match = this.output.match(re);
        if (match) { this.proc.off('output', check); resolve(match); }
      };
      this.proc.on('output', check);
      this.exited.then(() => { check(); reject(new Error(what + ': the process ended\n' + this.output)); });
      check();
    }), what);
  }

  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGTERM');
    return deadline(this.exited, 'a child process to stop');
  }
}

export function deadline(promise, what, ms = STUCK_MS) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('stuck waiting for ' + what)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

export const PASSWORD = 'pw-Br0w-zarvo';

// The stand-in service; `extra` are its options.
export async function startStandIn(buildDir, extra = []) {
  const child = new Child([path.join(buildDir, 'bin', 'zarvo-emulator'), '--quiet', '--login', 'demo', ...extra],
                          { ZARVO_EMULATOR_PASSWORD: PASSWORD });
  const match = await child.waitFor(/listening on (http:\/\/127\.0\.0\.1:\d+)/, 'the stand-in to listen');
  child.url = match[1];
  return child;
}

// `pvr-host serve` against `standIn`, on a free loopback port.
export async function startGateway(buildDir, standIn, extra = []) {
  const child = new Child([path.join(buildDir, 'bin', 'pvr-host'), 'serve', '--listen', '127.0.0.1:0', ...extra], {
    ZARVO_API_URL: standIn.url, ZARVO_SITE_URL: standIn.url, ZARVO_LOGIN: 'demo', ZARVO_PASSWORD: PASSWORD,
  });
  const match = await child.waitFor(/serving on (http:\/\/[0-9.]+:\d+)/, 'the gateway to serve');
  await child.waitFor(/SIGTERM stops/, 'the gateway to be ready');
  child.url = match[1];
  return child;
}

// The stand-in's own API, as a client of it: login, then calls with its session cookie.
export async function standInApi(standIn) {
  const login = await (await fetch(standIn.url + '/v2.0/json/login?login=demo&pass=' + PASSWORD)).json();
  const cookie = login.sid_name + '=' + login.sid;
  return async (fn, params = {}) => {
    const query = new URLSearchParams(params).toString();
    const reply = await fetch(standIn.url + '/v2.0/json/' + fn + '?' + query, { headers: { Cookie: cookie } });
    return reply.json();
  };
}

// Records in the page, from its start, when the video's clock first ran and each time a new
// stream was attached (for zaps); and every console error and uncaught exception.
export function watchPage(page) {
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push('console: ' + message.text()); });
  page.on('pageerror', (error) => errors.push('page error: ' + error.message));
  page.on('requestfailed', (request) => {
    const failure = request.failure();
    // A stream the page itself ended (a zap, a closed page) is no fault.
    if (!/\/stream\//.test(request.url()) || !/ERR_ABORTED/.test(failure ? failure.errorText : ''))
      errors.push('request failed: ' + request.url() + ' ' + (failure ? failure.errorText : ''));
  });
  return errors;
}

// Installed before a page's scripts: when the video's clock first ran (ms since the page was
// opened), and after each new stream was attached (a zap), when it ran again.
export const CLOCK_PROBE = () => {
  window.__clock = { firstRun: null, emptiedAt: null, runAt: null };
  document.addEventListener('DOMContentLoaded', () => {
    const video = document.getElementById('video');
    if (!video) return;
    const clock = window.__clock;
    video.addEventListener('emptied', () => { clock.emptiedAt = performance.now(); clock.runAt = null; });
    video.addEventListener('timeupdate', () => {
      if (video.currentTime <= 0) return;
      if (clock.firstRun === null) clock.firstRun = performance.now();
      if (clock.runAt === null) clock.runAt = performance.now();
    });
  });
};
