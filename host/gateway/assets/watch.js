// /watch/ID: plays the channel's MPEG-TS stream through Media Source Extensions (mpegts.js, as the
// service sends it: H.264 and AAC, no transcoding), switches channels without reloading, and keeps
// the programme now and next current from /now.json. Texts from the service are set as text.
'use strict';
(function () {
  const body = document.body;
  const query = body.dataset.query || '';
  const video = document.getElementById('video');
  const state = document.getElementById('state');
  const sound = document.getElementById('sound');
  const previousLink = document.getElementById('previous');
  const nextLink = document.getElementById('next');
  let current = Number(body.dataset.id);
  let channels = [];  // from /now.json, in the lineup's order
  let now = 0;
  let player = null;
  let retries = 0;
  let retryTimer = 0;

  const pad = (n) => String(n).padStart(2, '0');
  const clock = (t) => {
    const d = new Date(t * 1000);
    return pad(d.getHours()) + ':' + pad(d.getMinutes());
  };
  const show = (text) => { state.textContent = text; };
  const streamUrl = (id) => new URL('/stream/' + id + query, location.href).href;

  function stop() {
    clearTimeout(retryTimer);
    if (!player) return;
    const old = player;
    player = null;
    old.pause();
    old.unload();
    old.detachMediaElement();
    old.destroy();
  }

  function start(id) {
    stop();
    if (!window.mpegts || !mpegts.getFeatureList().mseLivePlayback) {
      show('This browser cannot play the stream here (it has no Media Source Extensions); ' +
           'open the address below in a player.');
      return;
    }
    show('Starting the channel\u2026');
    const started = mpegts.createPlayer(
      { type: 'mpegts', isLive: true, url: streamUrl(id) },
      {
        enableWorker: false,
        enableStashBuffer: false,  // the first bytes go to the decoder at once
        lazyLoad: false,
        liveBufferLatencyChasing: true,  // a tab left in the background catches up to live
        liveBufferLatencyMaxLatency: 4,
        liveBufferLatencyMinRemain: 1,
        autoCleanupSourceBuffer: true,
      });
    player = started;
    started.on(mpegts.Events.ERROR, (type, detail, info) => {
      if (player !== started) return;
      const code = info && info.code;
      // A tuner the last channel held may take a moment to come free; a dropped connection comes
      // back: try again a few times, more slowly each time.
      if (retries < 5) {
        const wait = 500 * 2 ** retries++;
        show(code === 503 ? 'All tuners are busy; trying again\u2026' : 'The stream stopped; reconnecting\u2026');
        retryTimer = setTimeout(() => { if (player === started) start(current); }, wait);
        return;
      }
      show(code === 503 ? 'All tuners are in use by other channels (the gateway answered 503).'
                        : 'The stream failed (' + (detail || type) + ').');
    });
    started.attachMediaElement(video);
    started.load();
    video.muted = false;
    const playing = video.play();
    if (playing) {
      playing.catch((error) => {
        // Browsers start sound only after the person touched the page: start without it.
        if (error.name !== 'NotAllowedError' || player !== started) return;
        video.muted = true;
        sound.hidden = false;
        video.play().catch(() => {});
      });
    }
  }

  video.addEventListener('playing', () => { retries = 0; show(''); });
  sound.addEventListener('click', () => {
    video.muted = false;
    sound.hidden = true;
    video.play().catch(() => {});
  });

  function channelAt(step) {
    const index = channels.findIndex((c) => c.id === current);
    if (index < 0) return null;
    return channels[(index + step + channels.length) % channels.length];
  }

  function fillProgramme(id) {
    const channel = channels.find((c) => c.id === id);
    if (!channel) return;
    document.getElementById('number').textContent = channel.number;
    document.getElementById('name').textContent = channel.name;
    document.title = channel.name + ' - Zarvo.TV';
    const on = channel.now;
    const bar = document.getElementById('now-progress');
    document.getElementById('now-title').textContent = on ? on.title : '';
    document.getElementById('now-times').textContent = on ? clock(on.start) + '\u2013' + clock(on.end) : '';
    bar.hidden = !on;
    if (on && on.end > on.start) bar.value = Math.max(0, Math.min(100, (now - on.start) * 100 / (on.end - on.start)));
    const next = channel.next;
    document.getElementById('next-title').textContent = next ? next.title : '';
    document.getElementById('next-time').textContent = next ? clock(next.start) : '';
    document.getElementById('stream-url').value =
      document.getElementById('stream-url').value.replace(/\/stream\/\d+/, '/stream/' + id);
    for (const [link, step, before] of [[previousLink, -1, true], [nextLink, 1, false]]) {
      const target = channelAt(step);
      if (!target) continue;
      link.dataset.id = target.id;
      link.href = '/watch/' + target.id + query;
      link.textContent = before ? '\u25C0 ' + target.number + ' ' + target.name
                                : target.number + ' ' + target.name + ' \u25B6';
    }
  }

  function zap(id, push) {
    if (id === current && player) return;
    current = id;
    body.dataset.id = id;
    if (push) history.pushState({ id }, '', '/watch/' + id + query);
    retries = 0;
    fillProgramme(id);
    start(id);
  }

  function zapBy(step, event) {
    const target = channels.length ? channelAt(step) : null;
    if (!target) return;  // not read yet: the link loads the page instead
    if (event) event.preventDefault();
    zap(target.id, true);
  }

  previousLink.addEventListener('click', (event) => zapBy(-1, event));
  nextLink.addEventListener('click', (event) => zapBy(1, event));
  document.addEventListener('keydown', (event) => {
    if (event.target instanceof HTMLInputElement) return;
    if (['ChannelUp', 'PageUp', 'n'].includes(event.key)) zapBy(1, event);
    else if (['ChannelDown', 'PageDown', 'p'].includes(event.key)) zapBy(-1, event);
  });
  window.addEventListener('popstate', (event) => {
    if (event.state && event.state.id) zap(event.state.id, false);
  });
  history.replaceState({ id: current }, '');

  async function refresh() {
    try {
      const reply = await fetch('/now.json' + query, { cache: 'no-store' });
      if (reply.ok) {
        const data = await reply.json();
        channels = data.channels;
        now = data.now;
        fillProgramme(current);
        body.dataset.channels = channels.length;
      }
    } catch (error) {
      // The next round tries again.
    }
    setTimeout(refresh, 30000);
  }

  start(current);
  refresh();
})();
