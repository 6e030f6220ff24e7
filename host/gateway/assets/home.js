// The gateway's page at /: keeps what is on and the tuners current from /now.json, shows times
// in the browser's own time zone, and copies addresses. Every text from the service is set as
// text, never as markup.
'use strict';
(function () {
  const query = document.body.dataset.query || '';
  const refreshMs = 10000;

  const pad = (n) => String(n).padStart(2, '0');
  const clock = (t) => {
    const d = new Date(t * 1000);
    return pad(d.getHours()) + ':' + pad(d.getMinutes());
  };
  const element = (tag, text) => {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const percent = (p, now) =>
    p.end > p.start ? Math.max(0, Math.min(100, Math.floor((now - p.start) * 100 / (p.end - p.start)))) : 0;

  function fillProgramme(cell, programme, now, current) {
    cell.replaceChildren();
    if (!programme) return;
    cell.append(element('b', programme.title), ' ',
      element('i', current ? clock(programme.start) + '\u2013' + clock(programme.end)
                           : clock(programme.start)));
    if (current) {
      const bar = element('progress');
      bar.value = percent(programme, now) / 100;
      cell.append(bar);
    }
  }

  function fillTuners(data) {
    const rows = document.getElementById('tuner-rows');
    rows.replaceChildren(...data.tuners.map((tuner) => {
      const row = element('tr');
      row.dataset.id = tuner.id;
      const link = element('a', tuner.number + ' ' + tuner.name);
      link.href = '/watch/' + tuner.id + query;
      const name = element('td');
      name.append(link);
      row.append(name, element('td', clock(tuner.since)), element('td', tuner.viewers.join(', ')));
      return row;
    }));
    document.getElementById('in-use').textContent = data.tuners.length;
    document.getElementById('no-tuners').hidden = data.tuners.length > 0;
  }

  function fillChannels(data) {
    for (const channel of data.channels) {
      const row = document.getElementById('c' + channel.id);
      if (!row || row.cells.length < 4) continue;
      fillProgramme(row.cells[2], channel.now, data.now, true);
      fillProgramme(row.cells[3], channel.next, data.now, false);
    }
  }

  async function refresh() {
    try {
      const reply = await fetch('/now.json' + query, { cache: 'no-store' });
      if (reply.ok) {
        const data = await reply.json();
        fillTuners(data);
        fillChannels(data);
        document.body.dataset.refreshed = data.now;
      }
    } catch (error) {
      // The gateway restarting or the network gone: the next round tries again.
    }
    setTimeout(refresh, refreshMs);
  }

  // A copy button beside each address (the clipboard API needs a secure page, which a gateway on
  // the home network seldom is: selecting and copying works on either).
  for (const input of document.querySelectorAll('input.copy')) {
    const button = element('button', 'Copy');
    button.type = 'button';
    button.addEventListener('click', () => {
      input.select();
      const done = () => { button.textContent = 'Copied'; setTimeout(() => { button.textContent = 'Copy'; }, 1500); };
      if (navigator.clipboard && window.isSecureContext) {
        navigator.clipboard.writeText(input.value).then(done, () => {});
      } else if (document.execCommand('copy')) {
        done();
      }
    });
    input.after(button);
  }

  refresh();
})();
