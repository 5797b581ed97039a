// Runs before the page's own scripts, in place of the shell's bridge: a
// stand-in core that records every call and answers from a small fake state,
// a way to send the page events, and a tiny test runner the C++ driver calls
// through window.__pageTest.
//
// A test changes `core` (the fake state) or `answers` (a function per command
// that wins over the default answer) before it acts, or in its `before` set-up
// for what the page reads as it starts, then drives the page with the helpers
// and asserts what was called and what is shown.
(() => {
  const calls = [];
  const listeners = new Map();
  const early = [];

  // The fake core's state; each test starts from a fresh copy.
  const core = {
    home: {
      firstRun: false, historyUnsaved: false, settingsUnsaved: false, microphoneUnavailable: false,
      formattingEnabled: true, dictionaryEnabled: true, hotkey: 'Ctrl+Shift+Space', hotkeyMode: 'toggle',
      hotkeyPaused: false, recording: false, preparing: false, canRepaste: false, llmSuspended: false,
      llmFailing: false, update: { kind: 'not-checked' }, latest: null,
    },
    settings: {
      hotkey: 'Ctrl+Shift+Space', hotkeyActive: true, hotkeyPaused: false, hotkeyMode: 'toggle',
      microphone: { devices: ['USB マイク', '内蔵マイク'], selected: null, selectedMissing: false, listingFailed: false },
      autoStopEnabled: false, autoStopSilenceMs: 1500, llmFormattingEnabled: false, llmModelReady: false,
      llmAvailable: true, autostartEnabled: true, soundEnabled: true, editPromptEnabled: true,
      editPromptPillEnabled: true,
    },
    startupOk: true,
    history: [],
    dictionary: [],
    missed: [],
  };

  const clone = (value) => JSON.parse(JSON.stringify(value));

  function entryOf(input, id) {
    return { id, ...clone(input), variantsUnreadable: false, createdAtMs: 0, updatedAtMs: 0 };
  }

  // Default answers: read the fake state, setters change it.
  const defaults = {
    app_version: () => '9.8.7',
    startup_status: () => ({ ok: core.startupOk }),
    get_home: () => clone(core.home),
    get_settings: () => clone(core.settings),
    list_history: () => clone(core.history),
    list_missed_pairs: () => clone(core.missed),
    list_dictionary: ({ query }) => {
      const q = (query ?? '').trim();
      const entries = core.dictionary.filter((e) => q === '' || e.canonicalForm.includes(q) || e.reading.includes(q));
      return { entries: clone(entries), total: core.dictionary.length, unsaved: false };
    },
    find_dictionary_duplicate: ({ canonicalForm }) => (
      clone(core.dictionary.find((e) => e.canonicalForm === canonicalForm) ?? null)),
    add_dictionary_entry: ({ entry }) => {
      const added = entryOf(entry, core.dictionary.length + 1);
      core.dictionary.push(added);
      return clone(added);
    },
    update_dictionary_entry: ({ id, entry }) => {
      const index = core.dictionary.findIndex((e) => e.id === id);
      if (index < 0) throw 'not-found';
      core.dictionary[index] = entryOf(entry, id);
      return null;
    },
    delete_dictionary_entry: ({ id }) => {
      core.dictionary = core.dictionary.filter((e) => e.id !== id);
      return null;
    },
    set_dictionary_entry_enabled: ({ id, enabled }) => {
      const found = core.dictionary.find((e) => e.id === id);
      if (!found) throw 'not-found';
      found.enabled = enabled;
      return null;
    },
    delete_history: ({ id }) => {
      core.history = core.history.filter((e) => e.id !== id);
      return null;
    },
    clear_history: () => {
      core.history = [];
      return null;
    },
  };
  const answers = {};

  window.__parlowen = Object.freeze({
    invoke(cmd, args = {}) {
      calls.push({ cmd, args: clone(args) });
      const answer = answers[cmd] ?? defaults[cmd] ?? (() => null);
      return new Promise((resolve, reject) => {
        // Answered on a later task, as the shell's reply is.
        setTimeout(() => {
          try {
            Promise.resolve(answer(clone(args))).then(resolve, reject);
          } catch (error) {
            reject(error);
          }
        }, 0);
      });
    },
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
      for (let i = 0; i < early.length;) {
        if (early[i][0] === name) fn(early.splice(i, 1)[0][1]); else i += 1;
      }
    },
  });

  // The window's focus as the page sees it, controlled by the tests.
  let focused = true;
  document.hasFocus = () => focused;

  const byId = (id) => {
    const node = document.getElementById(id);
    if (!node) throw new Error(`no element #${id}`);
    return node;
  };

  function sleep(ms) {
    return new Promise((resolve) => { setTimeout(resolve, ms); });
  }

  // Polls `condition` until it returns something truthy, up to a generous
  // limit; the failure names `what` and the last value seen.
  async function waitFor(what, condition, limitMs = 10000) {
    const deadline = Date.now() + limitMs;
    let last;
    for (;;) {
      try {
        last = condition();
        if (last) return last;
      } catch (error) {
        last = error;
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${String(last)})`);
      await sleep(10);
    }
  }

  const t = {
    core,
    answers,
    calls,

    emit(name, payload) {
      const fns = listeners.get(name);
      if (fns) { for (const fn of fns) fn(payload); return; }
      early.push([name, payload]);
    },

    // A promise the test resolves or rejects itself, for an answer it times.
    deferred() {
      let resolve;
      let reject;
      const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
      return { promise, resolve, reject };
    },

    byId,
    text: (id) => byId(id).textContent,
    shown: (id) => {
      for (let node = byId(id); node; node = node.parentElement) if (node.hidden) return false;
      return true;
    },
    click(target) {
      const node = typeof target === 'string' ? byId(target) : target;
      if (node.disabled) throw new Error(`clicked a disabled ${node.id || node.textContent}`);
      node.click();
    },
    // The button inside `container` whose text is `label`.
    button(container, label) {
      const root = typeof container === 'string' ? byId(container) : container;
      const found = [...root.querySelectorAll('button')].find((b) => b.textContent === label);
      if (!found) throw new Error(`no button ${label}`);
      return found;
    },
    type(id, value) {
      const node = byId(id);
      node.value = value;
      node.dispatchEvent(new Event('input', { bubbles: true }));
    },
    choose(id, value) {
      const node = byId(id);
      node.value = value;
      node.dispatchEvent(new Event('change', { bubbles: true }));
    },
    key(init) {
      const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      (document.activeElement ?? document.body).dispatchEvent(event);
      return event;
    },
    blur() {
      focused = false;
      window.dispatchEvent(new Event('blur'));
    },
    pointer(type, target = document.body, related = null) {
      target.dispatchEvent(new MouseEvent(type, { bubbles: true, relatedTarget: related }));
    },

    sleep,
    waitFor,
    // Waits for the `n`th call (from 1) of `cmd` made since `from` (an index
    // into calls) and returns its arguments.
    async called(cmd, { from = 0, n = 1 } = {}) {
      return waitFor(`call ${n} of ${cmd}`, () => calls.slice(from).filter((c) => c.cmd === cmd)[n - 1]?.args);
    },
    count: (cmd, from = 0) => calls.slice(from).filter((c) => c.cmd === cmd).length,
    mark: () => calls.length,
    // Waits until the page has no call left to answer and its timers of 0 ms
    // have run, by giving it a few turns.
    settle: () => sleep(50),

    eq(actual, expected, what = '') {
      const a = JSON.stringify(actual);
      const e = JSON.stringify(expected);
      if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
    },
    ok(value, what) {
      if (!value) throw new Error(`not true: ${what}`);
    },
    async textIs(id, expected) {
      try {
        await waitFor(`#${id}`, () => byId(id).textContent === expected);
      } catch {
        throw new Error(`#${id} reads "${byId(id).textContent}", not "${expected}"`);
      }
    },
  };

  // pageTest(name, fn, {before}): `before(t)` changes the stand-in before the
  // page starts, in the page loaded for this test only.
  const tests = new Map();
  const current = new URLSearchParams(location.search).get('test');
  window.pageTest = (name, fn, { before } = {}) => {
    if (before && current === String(tests.size)) before(t);
    tests.set(name, fn);
  };
  window.__pageTest = {
    names: () => [...tests.keys()],
    // Runs one test after the page has started; resolves with '' or the failure.
    async run(name) {
      try {
        await waitFor('the page to start', () => calls.some((c) => c.cmd === 'app_version' || c.cmd === 'prompt_hover')
          || document.documentElement.classList.contains('pill'));
        await t.settle();
        await tests.get(name)(t);
        return '';
      } catch (error) {
        return `${error?.message ?? String(error)}\n${error?.stack ?? ''}\ncalls: ${JSON.stringify(calls)}`;
      }
    },
  };
})();
