// The map, top-down: x to the right, y up, one scale for both axes, and the same positions as a
// list beneath it.
import { $ } from './dom.js';
import { clock } from './format.js';
import { state } from './state.js';

const PLAYER_COLOUR = '#5b8cff';
const GHOST_COLOUR = '#f5a524';

// What was drawn, as `lastMapLayout` of the window: the browser tests read where each dot and
// label went.
function publishLayout(layout) {
  window.lastMapLayout = layout;
}
publishLayout(null);

// The view frames the group (a player far from everyone else gets an arrow at the edge instead of
// squashing the rest) and stays put while everyone in it stays inside, so standing players do not
// seem to move.
const MAP_MARGIN = 28; // px kept free at each edge
const MAP_MIN_SPAN = 20; // m: the smallest piece of world the view shows
const DOT_RADIUS = 6;
let mapView = null; // {cx, cy, scale} in world metres and px per metre

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// The points that belong together: far from the median by more than a few times the typical
// distance (and more than 100 m) is outside.
function mapGroup(points) {
  if (points.length <= 2) return points.map(() => true);
  const mx = median(points.map((p) => p.x));
  const my = median(points.map((p) => p.y));
  const dist = points.map((p) => Math.hypot(p.x - mx, p.y - my));
  const limit = Math.max(100, 4 * median(dist));
  return dist.map((d) => d <= limit);
}

function fitView(points, width, height) {
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  const spanX = Math.max(Math.max(...xs) - Math.min(...xs), MAP_MIN_SPAN);
  const spanY = Math.max(Math.max(...ys) - Math.min(...ys), MAP_MIN_SPAN);
  return {
    cx: (Math.max(...xs) + Math.min(...xs)) / 2,
    cy: (Math.max(...ys) + Math.min(...ys)) / 2,
    scale: Math.min((width - 2 * MAP_MARGIN) / spanX, (height - 2 * MAP_MARGIN) / spanY),
  };
}

function toScreen(view, width, height, p) {
  return {
    x: width / 2 + (p.x - view.cx) * view.scale,
    y: height / 2 - (p.y - view.cy) * view.scale,
  };
}

// The current view holds while every point of the group is inside it and the group still fills a
// good part of it; otherwise the view is fitted again.
function chooseView(group, width, height) {
  const fitted = fitView(group, width, height);
  if (mapView && mapView.width === width && mapView.height === height) {
    const inside = group.every((p) => {
      const s = toScreen(mapView, width, height, p);
      return (
        s.x >= MAP_MARGIN / 2 &&
        s.x <= width - MAP_MARGIN / 2 &&
        s.y >= MAP_MARGIN / 2 &&
        s.y <= height - MAP_MARGIN / 2
      );
    });
    if (inside && fitted.scale < mapView.scale * 2.5) return mapView;
  }
  return Object.assign(fitted, { width, height });
}

// 1, 2 or 5 times a power of ten, so that a grid square is about 80 px wide.
function gridStep(scale) {
  const raw = 80 / scale;
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  return [1, 2, 5, 10].map((f) => f * power).find((step) => step >= raw);
}

function boxesOverlap(a, b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Each label goes to the first free place around its dot, nearest first; further out it gets a
// leader line. Free means off every other label and every dot, and inside the canvas.
function placeLabels(ctx, dots, width, height) {
  const placed = [];
  const dotBoxes = dots.map((d) => ({
    x: d.x - DOT_RADIUS - 1,
    y: d.y - DOT_RADIUS - 1,
    w: 2 * DOT_RADIUS + 2,
    h: 2 * DOT_RADIUS + 2,
  }));
  const order = dots
    .map((d, i) => i)
    .sort((a, b) => dots[a].y - dots[b].y || dots[a].x - dots[b].x);
  for (const i of order) {
    const d = dots[i];
    const w = Math.ceil(ctx.measureText(d.label).width) + 6;
    const h = 16;
    let best = null;
    for (const radius of [10, 22, 36, 54, 78, 106]) {
      for (let k = 0; k < 16 && !best; k++) {
        const angle = (k * Math.PI) / 8;
        const ax = d.x + Math.cos(angle) * radius;
        const ay = d.y - Math.sin(angle) * radius;
        // The box hangs off the anchor on the side away from the dot.
        const box = { x: Math.cos(angle) >= -0.01 ? ax : ax - w, y: ay - h / 2, w, h };
        if (Math.abs(Math.sin(angle)) > 0.92) box.x = ax - w / 2;
        if (box.x < 1 || box.y < 1 || box.x + w > width - 1 || box.y + h > height - 1) continue;
        if (placed.some((p) => boxesOverlap(p.box, box))) continue;
        if (dotBoxes.some((b) => boxesOverlap(b, box))) continue;
        best = { box, leader: radius > 10 };
      }
      if (best) break;
    }
    if (best) placed.push({ id: d.id, box: best.box, leader: best.leader, dot: d });
  }
  return placed;
}

// Where the edge of the view is crossed on the way from its centre to a point outside it.
function edgeMarker(width, height, s) {
  const cx = width / 2;
  const cy = height / 2;
  const dx = s.x - cx;
  const dy = s.y - cy;
  const inset = 14;
  const k = Math.min(Math.abs((cx - inset) / (dx || 1e-9)), Math.abs((cy - inset) / (dy || 1e-9)));
  return { x: cx + dx * k, y: cy + dy * k, angle: Math.atan2(dy, dx) };
}

function mapPoints(data) {
  if (!data) return [];
  const points = data.players
    .slice()
    .sort((a, b) => a.id - b.id)
    .map((p) => ({
      id: p.id,
      x: p.pos[0],
      y: p.pos[1],
      z: p.pos[2],
      label: '#' + p.id + ' ' + (p.name.length > 14 ? p.name.slice(0, 13) + '…' : p.name),
      name: p.name,
      colour: PLAYER_COLOUR,
    }));
  if (data.mirror && Array.isArray(data.ghost_pos)) {
    points.push({
      id: 99,
      x: data.ghost_pos[0],
      y: data.ghost_pos[1],
      z: data.ghost_pos[2],
      label: '#99 Ghost',
      name: 'Ghost',
      colour: GHOST_COLOUR,
    });
  }
  return points;
}

function showPositionList(points, outside, view) {
  const list = $('mapList');
  const items =
    points.length === 0
      ? ['Brak pozycji']
      : points.map((p, i) => {
          let text =
            '#' +
            p.id +
            ' ' +
            p.name +
            ': x ' +
            p.x.toFixed(1) +
            ', y ' +
            p.y.toFixed(1) +
            ', z ' +
            p.z.toFixed(1);
          if (outside[i]) {
            text +=
              ' (poza widokiem, ' +
              Math.round(Math.hypot(p.x - view.cx, p.y - view.cy)) +
              ' m od środka mapy)';
          }
          return text;
        });
  if ([...list.children].map((li) => li.textContent).join('\n') === items.join('\n')) return;
  list.replaceChildren(
    ...items.map((text) => {
      const li = document.createElement('li');
      li.textContent = text;
      return li;
    }),
  );
}

export function drawMap(data) {
  const canvas = $('mapCanvas');
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (canvas.width !== Math.round(width * ratio)) canvas.width = Math.round(width * ratio);
  if (canvas.height !== Math.round(height * ratio)) canvas.height = Math.round(height * ratio);
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.font = '12px system-ui, sans-serif';
  ctx.textBaseline = 'middle';

  const points = mapPoints(data);
  if (points.length === 0 || width === 0) {
    mapView = null;
    publishLayout(null);
    ctx.fillStyle = '#8a99b3';
    ctx.textAlign = 'center';
    ctx.fillText(data ? 'Brak pozycji' : 'Brak danych', width / 2, height / 2);
    $('mapScale').textContent = '';
    showPositionList([], [], null);
    return;
  }
  const inGroup = mapGroup(points);
  const view = chooseView(
    points.filter((p, i) => inGroup[i]),
    width,
    height,
  );
  mapView = view;

  // The grid: the same step in metres both ways, on round world coordinates.
  const step = gridStep(view.scale);
  ctx.strokeStyle = '#1f2838';
  ctx.lineWidth = 1;
  ctx.beginPath();
  const left = view.cx - width / 2 / view.scale;
  const bottom = view.cy - height / 2 / view.scale;
  for (let x = Math.ceil(left / step) * step; x < left + width / view.scale; x += step) {
    const sx = Math.round(toScreen(view, width, height, { x, y: 0 }).x) + 0.5;
    ctx.moveTo(sx, 0);
    ctx.lineTo(sx, height);
  }
  for (let y = Math.ceil(bottom / step) * step; y < bottom + height / view.scale; y += step) {
    const sy = Math.round(toScreen(view, width, height, { x: 0, y }).y) + 0.5;
    ctx.moveTo(0, sy);
    ctx.lineTo(width, sy);
  }
  ctx.stroke();
  $('mapScale').textContent = 'Siatka: ' + step + ' m';

  const screen = points.map((p) => toScreen(view, width, height, p));
  const outside = screen.map((s) => s.x < 0 || s.x > width || s.y < 0 || s.y > height);
  const dots = points.map((p, i) => {
    if (!outside[i]) return { id: p.id, x: screen[i].x, y: screen[i].y, label: p.label };
    const m = edgeMarker(width, height, screen[i]);
    const far = Math.round(Math.hypot(p.x - view.cx, p.y - view.cy));
    return {
      id: p.id,
      x: m.x,
      y: m.y,
      angle: m.angle,
      label: p.label + ' → ' + far + ' m',
      arrow: true,
    };
  });
  const labels = placeLabels(ctx, dots, width, height);
  // Leader lines first, so the dots lie over them.
  ctx.strokeStyle = '#8a99b3';
  for (const l of labels.filter((label) => label.leader)) {
    ctx.beginPath();
    ctx.moveTo(l.dot.x, l.dot.y);
    ctx.lineTo(
      Math.max(l.box.x, Math.min(l.dot.x, l.box.x + l.box.w)),
      Math.max(l.box.y, Math.min(l.dot.y, l.box.y + l.box.h)),
    );
    ctx.stroke();
  }
  const arrows = [];
  points.forEach((p, i) => {
    const d = dots[i];
    if (d.arrow) {
      arrows.push({ id: p.id, x: d.x, y: d.y });
      const m = d;
      ctx.save();
      ctx.translate(m.x, m.y);
      ctx.rotate(m.angle);
      ctx.fillStyle = p.colour;
      ctx.beginPath();
      ctx.moveTo(9, 0);
      ctx.lineTo(-6, -7);
      ctx.lineTo(-6, 7);
      ctx.closePath();
      ctx.fill();
      ctx.restore();
    } else {
      ctx.fillStyle = p.colour;
      ctx.beginPath();
      ctx.arc(d.x, d.y, DOT_RADIUS, 0, 2 * Math.PI);
      ctx.fill();
    }
  });
  ctx.textAlign = 'left';
  for (const l of labels) {
    ctx.fillStyle = 'rgba(11, 14, 20, 0.8)';
    ctx.fillRect(l.box.x, l.box.y, l.box.w, l.box.h);
    ctx.fillStyle = '#e6edf7';
    ctx.fillText(l.dot.label, l.box.x + 3, l.box.y + l.box.h / 2);
  }
  if (!state.live) {
    ctx.fillStyle = '#fca5a5';
    ctx.textAlign = 'right';
    ctx.fillText(
      'Nieaktualne: ' + (state.lastGoodReport ? clock(state.lastGoodReport) : '-'),
      width - 8,
      12,
    );
  }
  publishLayout({
    width,
    height,
    step,
    dots,
    arrows,
    labels: labels.map((l) => ({ id: l.id, ...l.box })),
  });
  showPositionList(points, outside, view);
}
