// Fails when the admin page's document holds what a Content-Security-Policy of script-src 'self'
// and style-src 'self' blocks: an inline script, an inline event handler, a style attribute, a
// <style> element or a javascript: URL. Scripts and style sheets come from the page's own files.
import fs from 'node:fs';

const file = process.argv[2];
const text = fs.readFileSync(file, 'utf8');

const FORBIDDEN = [
  [/<script(?![^>]*\ssrc=)[^>]*>/gi, 'an inline <script>'],
  [/<script[^>]*\ssrc=[^>]*>[^<]+<\/script>/gi, 'a <script> with a body beside its src'],
  [/<[a-z][^>]*\son[a-z]+\s*=/gi, 'an inline event handler'],
  [/<[a-z][^>]*\sstyle\s*=/gi, 'a style attribute'],
  [/<style[\s>]/gi, 'a <style> element'],
  [/javascript:/gi, 'a javascript: URL'],
];

const found = [];
for (const [pattern, what] of FORBIDDEN) {
  for (const match of text.matchAll(pattern)) {
    const line = text.slice(0, match.index).split('\n').length;
    found.push(`${file}:${line}: ${what}: ${match[0].slice(0, 80)}`);
  }
}
if (found.length) {
  console.error(found.join('\n'));
  process.exit(1);
}
