// SPDX-License-Identifier: MIT
// zelhost's page: the outstations as a grid coloured by link state, one outstation's
// values and SOE records, and the API's writes. Everything comes from the API of the
// zelhost that serves the page; nothing is loaded from elsewhere.
'use strict';

const state = { token: sessionStorage.getItem('zelhost-token') || '', selected: null, soeAfter: -1, outstations: [] };
const $ = (id) => document.getElementById(id);

function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined) continue;
    if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
}

function showError(text) {
  const box = $('error');
  box.textContent = text;
  box.hidden = !text;
}

async function api(method, path, body) {
  const headers = { 'Content-Type': 'application/json' };
  if (state.token) headers.Authorization = 'Bearer ' + state.token;
  const res = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  if (res.status === 401) {
    $('token-box').hidden = false;
    throw new Error('the API wants its token');
  }
  const data = await res.json();
  if (!res.ok) throw new Error(`${data.error}${data.field ? ' (' + data.field + ')' : ''}`);
  return data;
}

async function write(method, path, body) {
  try {
    const r = await api(method, path, body);
    showError('');
    return r;
  } catch (e) {
    showError(e.message);
    return null;
  }
}

function linkClass(o) {
  return o.link + (o.fault ? ' faulty' : '');
}

async function refreshGrid() {
  const list = await api('GET', '/api/outstations');
  state.outstations = list;
  const q = $('search').value.trim().toLowerCase();
  const grid = $('grid');
  const shown = list.filter((o) => !q || o.name.toLowerCase().includes(q));
  // Cells are kept and recoloured, so that a grid of thousands does not flicker.
  while (grid.children.length > shown.length) grid.lastChild.remove();
  shown.forEach((o, k) => {
    let cell = grid.children[k];
    if (!cell) {
      cell = el('div', { role: 'button', tabindex: '0' });
      cell.addEventListener('click', () => select(Number(cell.dataset.index)));
      grid.append(cell);
    }
    cell.dataset.index = o.index;
    cell.className = 'cell ' + linkClass(o) + (o.index === state.selected ? ' selected' : '');
    cell.title = `${o.name}: ${o.master ? 'master connected' : 'no master'}${o.fault ? ', fault on the line' : ''}`;
    cell.textContent = o.name;
  });
  const up = list.filter((o) => o.master).length;
  $('summary').textContent = `${list.length} outstations, ${up} with a master, ${list.length - up} without`;
}

function select(index) {
  state.selected = index;
  state.soeAfter = -1;
  $('soe').replaceChildren();
  $('detail').hidden = false;
  refreshDetail();
  refreshGrid();
}

function valueCell(family, p, index) {
  if (family === 'yx') {
    return el('td', {}, el('button', {
      class: 'toggle', 'data-appno': p.appno, disabled: p.writable ? undefined : 'disabled',
      onclick: () => write('PUT', `/api/outstations/${index}/points/yx/${p.appno}`, { value: p.value ? 0 : 1 }).then(refreshDetail),
    }, p.value ? 'open' : 'close'));
  }
  const input = el('input', { type: 'number', step: 'any', 'aria-label': `${family} ${p.appno}` });
  const set = el('button', {
    onclick: () => write('PUT', `/api/outstations/${index}/points/${family}/${p.appno}`, { value: Number(input.value) }).then(refreshDetail),
  }, 'set');
  if (!p.writable) { input.disabled = true; set.disabled = true; }
  return el('td', {}, input, set);
}

function fillPoints(family, points, index) {
  const table = $(family);
  // A value being typed is left alone.
  if (table.contains(document.activeElement) && document.activeElement.tagName === 'INPUT') return;
  table.replaceChildren(...points.map((p) => {
    const v = p.value === null ? '–' : family === 'yc' ? Number(p.value).toFixed(2) : String(p.value);
    return el('tr', { 'data-appno': p.appno },
      el('td', {}, String(p.appno)),
      el('td', { class: (p.valid ? '' : 'invalid ') + (family === 'yx' && p.value ? 'on' : '') }, v),
      valueCell(family, p, index));
  }));
}

function channelBox(ch) {
  const f = ch.fault || {};
  const delay = el('input', { type: 'number', min: '0', value: f.delay_ms || 0, 'aria-label': 'delay ms' });
  const drop = el('input', { type: 'number', min: '0', max: '1', step: '0.01', value: f.drop_rate || 0, 'aria-label': 'drop rate' });
  const corrupt = el('input', { type: 'number', min: '0', max: '1', step: '0.01', value: f.corrupt_rate || 0, 'aria-label': 'corrupt rate' });
  const put = (down) => write('PUT', `/api/channels/${ch.number}/fault`, {
    down, delay_ms: Number(delay.value), drop_rate: Number(drop.value), corrupt_rate: Number(corrupt.value),
  }).then(refreshDetail);
  return el('div', { class: 'channel', 'data-channel': ch.number },
    `channel ${ch.number}: link ${ch.link_up ? 'up, ' + ch.peer : 'down'}; frames in ${ch.frames_in}, out ${ch.frames_out}; ` +
    `SOE waiting ${ch.soe_waiting}, changes waiting ${ch.changes_waiting}; errors ${ch.errors}` +
    (ch.fault ? `; fault: ${ch.fault.down ? 'down' : 'up'}, delay ${ch.fault.delay_ms} ms` : ''), el('br'),
    el('button', { onclick: () => put(true) }, 'line down'), ' delay ', delay, ' drop ', drop, ' corrupt ', corrupt, ' ',
    el('button', { onclick: () => put(false) }, 'apply'), ' ',
    el('button', { onclick: () => write('DELETE', `/api/channels/${ch.number}/fault`).then(refreshDetail) }, 'clear'));
}

async function refreshDetail() {
  const index = state.selected;
  if (index === null) return;
  const o = await api('GET', `/api/outstations/${index}`);
  $('detail-title').textContent = `${o.name} (outstation ${o.index}, handle ${o.handle})${o.simulated ? '' : ', static'}`;
  $('channels').replaceChildren(...o.channels.map(channelBox));
  for (const family of ['yx', 'yc', 'dd'])
    fillPoints(family, await api('GET', `/api/outstations/${index}/points/${family}`), index);
  const soe = await api('GET', `/api/outstations/${index}/soe?after=${state.soeAfter}&limit=200`);
  const list = $('soe');
  for (const r of soe.records) {
    const when = new Date(r.time_ms).toISOString().replace('T', ' ').replace('Z', '');
    list.prepend(el('li', { 'data-yx-no': r.yx_no, 'data-state': r.state }, `${when} yx ${r.yx_no} → ${r.state}`));
    state.soeAfter = r.seq;
  }
  while (list.children.length > 200) list.lastChild.remove();
}

async function followLog() {
  const headers = state.token ? { Authorization: 'Bearer ' + state.token } : {};
  try {
    const res = await fetch('/api/stream?kinds=log', { headers });
    if (!res.ok) throw new Error(res.status);
    const reader = res.body.getReader();
    const text = new TextDecoder();
    let pending = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      pending += text.decode(value, { stream: true });
      let end;
      while ((end = pending.indexOf('\n\n')) >= 0) {
        const event = pending.slice(0, end);
        pending = pending.slice(end + 2);
        const data = event.split('\n').find((l) => l.startsWith('data: '));
        if (!data) continue;
        const line = JSON.parse(data.slice(6));
        const log = $('log');
        log.prepend(el('li', {}, `${line.level} ${line.channel === null ? '-' : line.channel} ${line.text}`));
        while (log.children.length > 100) log.lastChild.remove();
      }
    }
  } catch (e) {
    // The stream may be full or the token missing: try again later.
  }
  setTimeout(followLog, 3000);
}

async function tick() {
  try {
    await refreshGrid();
    await refreshDetail();
    const storms = await api('GET', '/api/storm');
    $('storm-state').textContent = storms.length ? storms.map((s) => `storm ${s.id}: ${s.done} of ${s.of} changes`).join('; ') : '';
  } catch (e) {
    showError(e.message);
  }
  setTimeout(tick, 1000);
}

$('search').addEventListener('input', () => refreshGrid().catch((e) => showError(e.message)));
$('token').addEventListener('change', (e) => {
  state.token = e.target.value;
  sessionStorage.setItem('zelhost-token', state.token);
  $('token-box').hidden = true;
});
$('reload').addEventListener('click', () => write('POST', '/api/reload'));
$('clear-faults').addEventListener('click', () => write('DELETE', '/api/faults').then(refreshDetail));
$('storm').addEventListener('submit', (e) => {
  e.preventDefault();
  const f = new FormData(e.target);
  write('POST', '/api/storm', { outstations: f.get('outstations'), count: Number(f.get('count')), spread_ms: Number(f.get('spread_ms')) });
});
tick();
followLog();
