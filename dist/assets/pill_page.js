// The pill overlay: shows the state the core sends and answers prompts.
import { invoke, listen } from './bridge.js';
import { byId, el, fill, setText } from './dom.js';
import { elapsedText } from './format.js';
import { levelBars, pillView } from './pill.js';

const BAR_COUNT = 16;
const ROWS = ['recording', 'processing', 'notice', 'prompt', 'registered'];

let view = pillView(null);
let levels = [];
let timer = null;
// Whether the pointer is over the pill. Tracked on the whole document: a
// prompt that appears under a pointer that does not move gets no mouseenter
// of its own, yet the user is reading it and its timer must wait.
let pointerInside = false;

function showRow(mode) {
  for (const row of ROWS) byId(`pill-${row}`).hidden = row !== mode;
}

function drawLevels() {
  const bars = levelBars(levels, BAR_COUNT).map((level) => {
    const bar = el('span', { class: 'bar' });
    bar.style.setProperty('height', `${Math.round(8 + level * 24)}px`);
    return bar;
  });
  fill(byId('pill-levels'), bars);
}

function drawElapsed() {
  if (view.mode !== 'recording') return;
  const elapsed = Date.now() - Number(view.startedAtMs);
  setText('pill-elapsed', `${elapsedText(elapsed)} / ${elapsedText(Number(view.limitMs))}`);
}

function render(state) {
  view = pillView(state);
  clearInterval(timer);
  timer = null;
  showRow(view.mode);
  // A hidden pill is not under the pointer; when it shows again, the pointer
  // entering its window says where it is.
  if (view.mode === 'hidden') pointerInside = false;
  switch (view.mode) {
    case 'recording':
      levels = [];
      drawLevels();
      drawElapsed();
      timer = setInterval(drawElapsed, 500);
      byId('pill-stop').disabled = false;
      break;
    case 'notice':
      setText('pill-notice-text', view.text);
      setText('pill-notice-hint', view.hint);
      break;
    case 'prompt':
      setText('pill-before', view.before);
      setText('pill-after', view.after);
      byId('pill-register').disabled = false;
      byId('pill-dismiss').disabled = false;
      if (pointerInside || byId('pill-prompt').matches(':hover')) hover(true);
      break;
    case 'registered':
      setText('pill-registered-text', view.text);
      setText('pill-registered-before', view.before);
      setText('pill-registered-after', view.after);
      break;
    default:
      break;
  }
}

function answerPrompt(command) {
  if (view.mode !== 'prompt') return;
  byId('pill-register').disabled = true;
  byId('pill-dismiss').disabled = true;
  invoke(command, { promptId: view.promptId }).catch((error) => console.error(command, error));
}

function hover(inside) {
  if (view.mode !== 'prompt') return;
  invoke('prompt_hover', { promptId: view.promptId, inside }).catch((error) => console.error(error));
}

function pointerMoved(inside) {
  if (inside === pointerInside) return;
  pointerInside = inside;
  hover(inside);
}

export function startPill() {
  document.documentElement.classList.add('pill');
  byId('pill-view').hidden = false;
  showRow('hidden');
  byId('pill-stop').addEventListener('click', () => {
    if (view.mode !== 'recording') return;
    byId('pill-stop').disabled = true;
    invoke('stop_recording', { recordingId: view.recordingId }).catch((error) => console.error(error));
  });
  byId('pill-register').addEventListener('click', () => answerPrompt('prompt_register'));
  byId('pill-dismiss').addEventListener('click', () => answerPrompt('prompt_dismiss'));
  document.addEventListener('mouseover', () => pointerMoved(true));
  document.addEventListener('mousemove', () => pointerMoved(true));
  document.addEventListener('mouseout', (event) => { if (event.relatedTarget === null) pointerMoved(false); });
  listen('pill-state', render);
  listen('pill-level', (payload) => {
    if (view.mode !== 'recording' || payload?.recordingId !== view.recordingId) return;
    levels.push(payload.level);
    if (levels.length > BAR_COUNT) levels.shift();
    drawLevels();
  });
}
