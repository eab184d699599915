// The server's samples of the last hour, read every 10 s: a small chart of three bands and the
// same numbers as text; and the notice that the server has started again since the last look.
import { fetchJson } from './api.js';
import { $ } from './dom.js';
import { clock, playersCount } from './format.js';

const SAMPLES_MS = 10000;
const START_KEY = 'dartem_server_start';
let samplesAt = 0;
let lastSamples = null;

const BANDS = [
  { key: 'players', title: 'Gracze', unit: '', colour: '#5b8cff' },
  { key: 'states_per_sec', title: 'Stany/s', unit: '/s', colour: '#38d399' },
  { key: 'handling_p99_us', title: 'Obsługa p99', unit: ' µs', colour: '#f5a524' },
];

function drawSamples(report) {
  const canvas = $('samplesCanvas');
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (width === 0) return;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.font = '12px system-ui, sans-serif';
  ctx.textBaseline = 'top';
  const samples = report ? report.samples : [];
  const band = height / BANDS.length;
  const left = 8;
  const right = width - 8;
  // x: the last hour, now at the right edge.
  const x = (s) => right - ((report.uptime_secs - s.uptime_secs) / 3600) * (right - left);
  BANDS.forEach((b, i) => {
    const top = i * band;
    ctx.strokeStyle = '#1f2838';
    ctx.beginPath();
    ctx.moveTo(0, top + band - 0.5);
    ctx.lineTo(width, top + band - 0.5);
    ctx.stroke();
    const values = samples.map((s) => s[b.key]).filter((v) => v !== null);
    const max = Math.max(1, ...values);
    ctx.fillStyle = '#8a99b3';
    ctx.textAlign = 'left';
    ctx.fillText(
      b.title + ' (najwięcej ' + (values.length ? Math.max(...values) : 0) + b.unit + ')',
      left,
      top + 4,
    );
    ctx.strokeStyle = b.colour;
    ctx.fillStyle = b.colour;
    ctx.lineWidth = 2;
    ctx.beginPath();
    let drawing = false;
    for (const s of samples) {
      const v = s[b.key];
      if (v === null) {
        drawing = false;
        continue;
      }
      const px = x(s);
      const py = top + band - 6 - (v / max) * (band - 26);
      if (drawing) ctx.lineTo(px, py);
      else ctx.moveTo(px, py);
      drawing = true;
    }
    ctx.stroke();
    for (const s of samples) {
      if (s[b.key] === null) continue;
      ctx.fillRect(
        Math.round(x(s)) - 2,
        Math.round(top + band - 6 - (s[b.key] / max) * (band - 26)) - 2,
        4,
        4,
      );
    }
    ctx.lineWidth = 1;
  });
  if (samples.length === 0) {
    ctx.fillStyle = '#8a99b3';
    ctx.textAlign = 'center';
    ctx.fillText('Brak próbek', width / 2, height / 2 - 6);
  }
}

function showSamples(report) {
  lastSamples = report;
  drawSamples(report);
  const samples = report.samples;
  if (samples.length === 0) {
    $('samplesSummary').textContent = 'Brak próbek: serwer zapisuje jedną co 10 s.';
    return;
  }
  const last = samples[samples.length - 1];
  const p99 = (v) => (v === null ? 'brak' : v.toFixed(1) + ' µs');
  const most = (key) => Math.max(...samples.map((s) => s[key] ?? 0));
  const at = Date.now() - (report.uptime_secs - last.uptime_secs) * 1000;
  $('samplesSummary').textContent =
    'Ostatnia próbka (' +
    clock(at) +
    '): ' +
    playersCount(last.players) +
    ', ' +
    last.states_per_sec.toFixed(1) +
    ' stanów/s, obsługa p99 ' +
    p99(last.handling_p99_us) +
    '. Najwięcej w tym czasie: ' +
    playersCount(most('players')) +
    ', ' +
    most('states_per_sec').toFixed(1) +
    ' stanów/s, obsługa p99 ' +
    p99(most('handling_p99_us')) +
    '. Próbek: ' +
    samples.length +
    ' (co ' +
    report.interval_secs +
    ' s).';
}

export async function refreshSamples(token) {
  if (Date.now() - samplesAt < SAMPLES_MS) return;
  samplesAt = Date.now();
  try {
    const answer = await fetchJson('/api/samples', token);
    if (answer.data) showSamples(answer.data);
  } catch {
    samplesAt = 0;
  }
}

// The start of the server as this browser last saw it; another start means a restart happened
// since, and whatever the page showed before it is gone from the server.
export function checkRestart(uptimeSecs) {
  const start = Date.now() - uptimeSecs * 1000;
  const seen = Number(localStorage.getItem(START_KEY));
  // Polls take their time: a few seconds of difference are the same start.
  if (seen && Math.abs(start - seen) > 5000) {
    $('restartText').textContent =
      'Serwer uruchomiono ponownie o ' +
      clock(start) +
      ' (poprzednio działał od ' +
      clock(seen) +
      '): wykres ostatniej godziny zaczyna się od ' +
      'nowa, a to, co serwer trzymał tylko w pamięci, przepadło.';
    $('restartNotice').hidden = false;
  }
  if (!seen || Math.abs(start - seen) > 5000) localStorage.setItem(START_KEY, String(start));
}

// The chart again at the size the canvas has now.
export function redrawSamples() {
  drawSamples(lastSamples);
}

export function clearSamples(reason) {
  lastSamples = null;
  samplesAt = 0;
  drawSamples(null);
  $('samplesSummary').textContent = reason;
}

export function setUpRestartNotice() {
  $('restartSeen').addEventListener('click', () => {
    $('restartNotice').hidden = true;
  });
}
