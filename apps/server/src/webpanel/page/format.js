// How the page writes numbers, times and counts.
export function pad2(n) {
  return String(n).padStart(2, '0');
}

export function hex(n) {
  return '0x' + Number(n).toString(16);
}

export function vec(v) {
  return v.map((c) => Number(c).toFixed(1)).join(', ');
}

export function clock(ms) {
  const d = new Date(ms);
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
}

export function duration(secs) {
  const s = Math.max(0, Math.floor(Number(secs) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  return (h ? h + 'h ' : '') + (h || m ? m + 'm ' : '') + (s % 60) + 's';
}

// 1 gracz, 2 gracze, 5 graczy, 22 gracze.
export function playersCount(n) {
  const tens = n % 100;
  const ones = n % 10;
  if (n === 1) return '1 gracz';
  if (ones >= 2 && ones <= 4 && !(tens >= 12 && tens <= 14)) return n + ' gracze';
  return n + ' graczy';
}

// 1440 -> "24 h", 90 -> "90 min".
export function minutesText(minutes) {
  return minutes % 60 === 0 ? minutes / 60 + ' h' : minutes + ' min';
}

// 10000 -> "10 000": thousands apart by a blank.
export function thousands(n) {
  return String(n).replace(/\B(?=(\d{3})+$)/g, ' ');
}

// The IP address of "127.0.0.2:5000" or "[::1]:5000", as the ban list shows it.
export function addressOnly(addr) {
  const m = /^\[(.*)\]:\d+$/.exec(addr) || /^(.*):\d+$/.exec(addr);
  return m ? m[1] : addr;
}
