// The page's entry: picks the view from the address and wires it to the core.
import { invoke, listen } from './bridge.js';

const view = new URLSearchParams(location.search).get('view') === 'pill' ? 'pill' : 'main';

function text(id, value) {
  document.getElementById(id).textContent = value;
}

function startMain() {
  document.getElementById('main-view').hidden = false;
  invoke('app_version').then(
    (version) => text('version', version),
    (error) => text('version', `(${error})`),
  );
  for (const name of ['home-updated', 'settings-changed', 'deep-link']) {
    listen(name, (payload) => {
      const item = document.createElement('li');
      item.textContent = payload === null ? name : `${name} ${JSON.stringify(payload)}`;
      document.getElementById('events').append(item);
    });
  }
}

function startPill() {
  document.documentElement.classList.add('pill');
  document.getElementById('pill-view').hidden = false;
  listen('pill-state', (state) => text('pill-state', state.kind));
}

if (view === 'pill') startPill(); else startMain();
