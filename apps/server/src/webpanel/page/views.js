// The sections of the page: on a phone one shows at a time, on a desktop the buttons jump to one.
import { $ } from './dom.js';
import { drawMap } from './map.js';
import { redrawSamples } from './samples.js';
import { state } from './state.js';

// On a phone one section shows at a time; on a desktop every section shows and the buttons jump
// to one. Either way the focus goes to the section's title, so Tab goes on inside it.
export function showView(id, { focus = false } = {}) {
  for (const b of $('views').querySelectorAll('button')) {
    b.setAttribute('aria-current', String(b.dataset.view === id));
  }
  for (const section of document.querySelectorAll('main .view')) {
    section.classList.toggle('current', section.id === id);
  }
  if (id === 'mapCard') drawMap(state.lastReport);
  if (id === 'samplesCard') redrawSamples();
  if (focus) {
    const title = $(id).querySelector('h2');
    $(id).scrollIntoView({ block: 'start' });
    title.focus({ preventScroll: true });
  }
}
export function setUpViews() {
  $('views').addEventListener('click', (event) => {
    const b = event.target.closest('button');
    if (b) showView(b.dataset.view, { focus: true });
  });
  showView('playersCard');
  window.addEventListener('resize', () => {
    drawMap(state.lastReport);
    redrawSamples();
  });
}
