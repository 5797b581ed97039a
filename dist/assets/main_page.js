// The main window: home, history, dictionary and settings.
import { invoke, listen } from './bridge.js';
import { byId, el, fill, say, setText } from './dom.js';
import {
  SILENCE_CHOICES, dateTimeText, entryText, exportSummary, importSummary, parseVariants,
  progressView, silenceText, splitByRanges, variantsText,
} from './format.js';
import { homeView } from './home.js';
import { acceleratorKeys, afterSetHotkey, classifyKeyDown, keyPressOf, pressLabel } from './hotkey.js';
import { MODEL_ARCHIVES, archiveUrl, modelsView } from './speech_models.js';
import { REPASTE, csvFailureText, errorText, outcomeText } from './texts.js';

const state = {
  tab: 'home',
  modelsOk: null,
  modelsHelp: null, // how to add the speech models, once known to be missing
  home: null,
  settings: null,
  guideClosed: false,
  capture: 'idle', // idle | starting | listening | saving
  downloading: false,
  editing: null, // the entry being edited
  pendingEntry: null, // an entry input waiting for the duplicate decision
};

function report(error) {
  console.error(error);
}

// The system's microphone settings; the page only hears of a failed call.
// "open": no settings program is installed.
function openMicrophoneSettings(messageNode) {
  invoke('open_microphone_settings').then(() => say(messageNode, ''), (error) => {
    report(error);
    say(messageNode, error === 'open'
      ? 'マイクの設定を開くアプリが見つかりません。pavucontrol（PulseAudio 音量調節）を入れると、ここから開けます。'
        + '今はデスクトップの音の設定で、入力に使うマイクを選んでください'
      : 'システムのマイク設定を開けませんでした', 'error');
  });
}

// A destructive button asks first: the first click turns it into the
// question, a second click within 4 s answers yes.
function confirmed(button, question) {
  if (button.dataset.asking === 'yes') {
    button.dataset.asking = '';
    button.classList.remove('confirm');
    button.textContent = button.dataset.label;
    return true;
  }
  button.dataset.asking = 'yes';
  button.dataset.label = button.textContent;
  button.classList.add('confirm');
  button.textContent = question;
  setTimeout(() => {
    if (button.dataset.asking !== 'yes') return;
    button.dataset.asking = '';
    button.classList.remove('confirm');
    button.textContent = button.dataset.label;
  }, 4000);
  return false;
}

function keyCaps(node, accelerator) {
  fill(node, acceleratorKeys(accelerator).map((key) => el('kbd', { text: key })));
}

// ---- tabs -----------------------------------------------------------------

function showTab(tab) {
  if (state.tab === 'settings' && tab !== 'settings') endCapture(true);
  // Each screen opens at its top, not at the offset the last one was read at.
  if (state.tab !== tab) window.scrollTo(0, 0);
  state.tab = tab;
  for (const button of document.querySelectorAll('.tab')) {
    button.classList.toggle('active', button.dataset.tab === tab);
  }
  for (const name of ['home', 'history', 'dictionary', 'settings']) byId(`tab-${name}`).hidden = name !== tab;
  if (tab === 'history') loadHistory();
  if (tab === 'dictionary') { loadDictionary(); loadMissed(); }
  if (tab === 'settings') loadSettings();
  if (tab === 'home') loadHome();
}

// ---- home -----------------------------------------------------------------

async function loadHome() {
  try {
    state.home = await invoke('get_home');
  } catch (error) {
    say(byId('home-message'), errorText('common', error), 'error');
    return;
  }
  renderHome();
}

function renderHome() {
  if (!state.home) return;
  const view = homeView(state.home, {
    modelsOk: state.modelsOk, models: state.modelsHelp, settings: state.settings,
  });
  byId('home-guide').hidden = !view.firstRun || state.guideClosed;
  // Without models the hotkey does nothing yet: the guide starts with them.
  byId('guide-models').hidden = state.modelsOk !== false;
  byId('guide-steps').hidden = state.modelsOk === false;
  byId('guide-hint').hidden = state.modelsOk === false;
  // Nor is there a hotkey to show or pause yet.
  byId('home-hotkey-line').hidden = state.modelsOk === false;
  byId('home-paused-switch').hidden = state.modelsOk === false;
  renderModelsHelp();
  keyCaps(byId('guide-hotkey'), view.hotkey);
  setText('guide-mode', view.mode === '' ? '' : `録音のしかた: ${view.mode}`);

  fill(byId('home-warnings'), view.warnings.map((warning) => {
    const item = el('li', { class: 'warning', text: warning.text });
    if (warning.id === 'microphone') {
      item.append(' ', el('button', {
        type: 'button', text: 'マイク設定を開く', onclick: () => openMicrophoneSettings(byId('home-message')),
      }));
    }
    return item;
  }));

  byId('home-status-dot').className = `dot ${view.status.kind}`;
  setText('home-status', view.status.text);
  setText('home-status-hint', view.status.hint);
  keyCaps(byId('home-hotkey'), view.hotkey);
  setText('home-mode', view.mode);
  setText('home-llm', view.llm.text);
  setText('home-dictionary', view.dictionary);
  byId('home-paused').checked = view.paused;

  const latest = byId('home-latest');
  if (view.latest) {
    fill(latest,
      el('p', { class: 'latest-text', text: view.latest.text }),
      el('p', { class: 'hint', text: `${view.latest.time}　${view.latest.outcome}` }));
  } else {
    fill(latest, el('p', { class: 'hint', text: 'まだありません' }));
  }
  byId('home-repaste').disabled = !view.canRepaste;

  byId('home-update').hidden = view.update.text === '';
  setText('home-update-text', view.update.text);
  byId('home-install').hidden = !view.update.canInstall;
}

// How to add the speech models, shown on the home screen while they are missing.
function renderModelsHelp() {
  const help = state.modelsHelp;
  byId('home-models').hidden = state.modelsOk !== false || help === null;
  if (help === null) return;
  const view = modelsView(help);
  byId('models-reason').hidden = view.reason === null;
  setText('models-reason-text', view.reason ?? '');
  fill(byId('models-steps'), view.steps.map((step) => (step.command === undefined
    ? el('p', { text: step.text })
    : el('p', {}, el('code', { class: 'path', text: step.command, id: step.fetch ? 'models-command' : undefined })))));
  setText('models-folder', help.modelsFolder);
  setText('models-pin-command', `${help.fetchCommand} --pin`);
  setText('models-start-command', help.startCommand);
  // Each archive's address on a row of its own, across the table, above the
  // folder and the files taken out of it.
  fill(byId('models-files').tBodies[0], MODEL_ARCHIVES.flatMap(({ archive, folder, files }) => [
    el('tr', { class: 'archive' }, el('td', { colspan: 2 }, addressCode(archiveUrl(archive)))),
    el('tr', {},
      el('td', {}, el('code', { class: 'path', text: folder })),
      el('td', {}, files.map((file) => el('code', { class: 'path file', text: file })))),
  ]));
}

// An address that may break after its slashes, not inside a name (style.css).
function addressCode(url) {
  return el('code', { class: 'path address' },
    url.split(/(?<=\/)/).flatMap((piece, i) => [i > 0 ? el('wbr') : null, el('span', { text: piece })]));
}

async function loadModelsHelp() {
  try {
    state.modelsHelp = await invoke('speech_models_help');
  } catch (error) {
    report(error);
    state.modelsHelp = {
      fetchCommand: 'parlowen-fetch-models', startCommand: 'parlowen', modelsFolder: '', recorded: false, placed: false,
      problem: null,
    };
  }
  renderHome();
}

async function setPaused(paused, messageNode) {
  try {
    await invoke('set_hotkey_paused', { paused });
    say(messageNode, '');
  } catch (error) {
    say(messageNode, hotkeyUnavailableText(error), 'error');
  }
  await Promise.all([loadHome(), state.tab === 'settings' ? loadSettings() : null]);
}

async function repaste() {
  byId('home-repaste').disabled = true;
  try {
    const outcome = await invoke('repaste_latest');
    say(byId('repaste-message'), REPASTE[outcome] ?? '', outcome === 'pasted' ? 'ok' : 'error');
  } catch (error) {
    say(byId('repaste-message'), errorText('common', error), 'error');
  }
  loadHome();
}

async function installUpdate() {
  byId('home-install').disabled = true;
  say(byId('update-message'), '更新を取得しています。終わるとパルロウェンが入れ替わります');
  try {
    await invoke('install_update');
  } catch (error) {
    say(byId('update-message'), errorText('update', error), 'error');
  }
  byId('home-install').disabled = false;
  loadHome();
}

// ---- history --------------------------------------------------------------

async function loadHistory() {
  let entries;
  try {
    entries = await invoke('list_history');
  } catch (error) {
    say(byId('history-message'), errorText('common', error), 'error');
    return;
  }
  say(byId('history-message'), entries.length === 0 ? '履歴はありません' : '');
  byId('history-clear').disabled = entries.length === 0;
  fill(byId('history-list'), entries.map(historyItem));
}

// The raw text opens from a toggle on the entry's date line, on a line of its
// own below the entry.
function historyItem(entry) {
  const raw = el('p', { class: 'raw', id: `history-raw-${entry.id}`, hidden: true },
    splitByRanges(entry.rawTranscript, entry.removedRanges).map((piece) => (
      piece.removed ? el('del', { text: piece.text, title: '整形で取り除いた部分' }) : piece.text)));
  const marker = el('span', { 'aria-hidden': 'true', text: '▸ ' });
  const toggle = el('button', {
    type: 'button', class: 'disclosure', 'aria-expanded': 'false', 'aria-controls': raw.id,
    onclick: () => {
      raw.hidden = !raw.hidden;
      toggle.setAttribute('aria-expanded', String(!raw.hidden));
      marker.textContent = raw.hidden ? '▸ ' : '▾ ';
    },
  }, marker, '認識したままの文');
  return el('li', { class: 'entry' },
    el('p', { class: 'entry-text', text: entryText(entry) }),
    el('p', { class: 'hint entry-meta' }, `${dateTimeText(entry.createdAtMs)}　${outcomeText(entry.outcome)}　`, toggle),
    el('button', {
      type: 'button', class: 'small', text: '消す',
      onclick: async () => {
        try {
          await invoke('delete_history', { id: entry.id });
        } catch (error) {
          say(byId('history-message'), errorText('common', error), 'error');
        }
        loadHistory();
      },
    }),
    raw);
}

// Two clicks: the first asks, the second clears.
async function clearHistory() {
  if (!confirmed(byId('history-clear'), 'もう一度押すと、すべて消します')) return;
  try {
    await invoke('clear_history');
  } catch (error) {
    say(byId('history-message'), errorText('common', error), 'error');
  }
  loadHistory();
}

// ---- dictionary -----------------------------------------------------------

// The dictionary screen shows one message at a time, beside the action it
// answers; it stays until the next action's message replaces it.
const DICTIONARY_MESSAGES = ['entry-message', 'list-message', 'missed-message'];

function dictionarySay(id, text, tone = '') {
  for (const other of DICTIONARY_MESSAGES) say(byId(other), '');
  fill(byId('csv-message'));
  say(byId(id), text, tone);
}

let queryTimer = null;
// Answers can come back out of order: only the latest request's is shown.
let dictionaryRequest = 0;

async function loadDictionary() {
  const query = byId('dictionary-query').value;
  const request = ++dictionaryRequest;
  let list;
  try {
    list = await invoke('list_dictionary', { query: query === '' ? null : query });
  } catch (error) {
    if (request === dictionaryRequest) dictionarySay('list-message', errorText('dictionary', error), 'error');
    return;
  }
  if (request !== dictionaryRequest) return;
  byId('dictionary-unsaved').hidden = !list.unsaved;
  setText('dictionary-count', `${list.entries.length} / ${list.total} 件`);
  fill(byId('dictionary-list'), list.entries.map(dictionaryItem));
  const empty = byId('dictionary-empty');
  if (list.total === 0) empty.textContent = '辞書はまだ空です。上の欄から項目を加えるか、CSV を読み込めます';
  else empty.textContent = `「${query.trim()}」に合う項目はありません`;
  empty.hidden = list.entries.length !== 0;
}

function dictionaryItem(entry) {
  const toggle = el('input', {
    type: 'checkbox', checked: entry.enabled, title: '使う',
    onchange: async (event) => {
      const enabled = event.target.checked;
      try {
        await invoke('set_dictionary_entry_enabled', { id: entry.id, enabled });
        dictionarySay('list-message', enabled
          ? `「${entry.canonicalForm}」を使います` : `「${entry.canonicalForm}」を使わないようにしました`, 'ok');
      } catch (error) {
        dictionarySay('list-message', errorText('dictionary', error), 'error');
      }
      loadDictionary();
    },
  });
  return el('li', { class: entry.enabled ? 'entry' : 'entry disabled' },
    el('label', { class: 'switch' }, toggle),
    el('div', { class: 'entry-body' },
      el('p', {}, el('strong', { text: entry.canonicalForm }),
        entry.reading ? el('span', { class: 'hint', text: `（${entry.reading}）` }) : null),
      entry.variantsUnreadable
        ? el('p', { class: 'warning', text: '別表記を読めません' })
        : el('p', { class: 'hint', text: entry.variants.length ? `別表記: ${variantsText(entry.variants)}` : '' }),
      entry.description ? el('p', { class: 'hint', text: entry.description }) : null),
    el('button', {
      type: 'button', class: 'small', text: '編集', disabled: entry.variantsUnreadable,
      onclick: () => startEdit(entry),
    }),
    el('button', {
      type: 'button', class: 'small', text: '消す',
      onclick: async (event) => {
        if (!confirmed(event.currentTarget, 'もう一度押すと消します')) return;
        try {
          await invoke('delete_dictionary_entry', { id: entry.id });
          if (state.editing?.id === entry.id) resetEntryForm();
          dictionarySay('list-message', `「${entry.canonicalForm}」を消しました`, 'ok');
        } catch (error) {
          dictionarySay('list-message', errorText('dictionary', error), 'error');
        }
        loadDictionary();
      },
    }));
}

function entryInput() {
  return {
    canonicalForm: byId('entry-canonical').value.trim(),
    reading: byId('entry-reading').value.trim(),
    variants: parseVariants(byId('entry-variants').value),
    description: byId('entry-description').value.trim(),
    enabled: byId('entry-enabled').checked,
  };
}

function resetEntryForm() {
  state.editing = null;
  state.pendingEntry = null;
  byId('entry-form').reset();
  byId('entry-enabled').checked = true;
  setText('entry-form-title', '項目を加える');
  setText('entry-save', '加える');
  byId('entry-cancel').hidden = true;
  byId('entry-duplicate').hidden = true;
}

function startEdit(entry) {
  resetEntryForm();
  state.editing = entry;
  byId('entry-canonical').value = entry.canonicalForm;
  byId('entry-reading').value = entry.reading;
  byId('entry-variants').value = entry.variants.join('\n');
  byId('entry-description').value = entry.description;
  byId('entry-enabled').checked = entry.enabled;
  setText('entry-form-title', '項目を直す');
  setText('entry-save', '保存');
  byId('entry-cancel').hidden = false;
  dictionarySay('entry-message', '');
  // The screen's top row (its heading, the search and the count) just below
  // the tab bar (the page's scroll padding), the form right under it; then
  // the first field without scrolling again.
  byId('dictionary-toolbar').scrollIntoView({ block: 'start' });
  byId('entry-canonical').focus({ preventScroll: true });
}

async function saveEntry(event) {
  event.preventDefault();
  const input = entryInput();
  if (input.canonicalForm === '') {
    dictionarySay('entry-message', '正式表記を入れてください', 'error');
    byId('entry-canonical').focus();
    return;
  }
  const message = 'entry-message';
  try {
    if (state.editing) {
      await invoke('update_dictionary_entry', {
        id: state.editing.id, entry: input, openedVariants: state.editing.variants,
      });
      dictionarySay(message, `「${input.canonicalForm}」を保存しました`, 'ok');
      resetEntryForm();
    } else {
      const duplicate = await invoke('find_dictionary_duplicate', { canonicalForm: input.canonicalForm });
      if (duplicate) {
        offerMerge(input, duplicate);
        return;
      }
      await invoke('add_dictionary_entry', { entry: input });
      dictionarySay(message, `「${input.canonicalForm}」を加えました`, 'ok');
      resetEntryForm();
    }
  } catch (error) {
    dictionarySay(message, errorText('dictionary', error), 'error');
  }
  loadDictionary();
}

function offerMerge(input, duplicate) {
  state.pendingEntry = input;
  dictionarySay('entry-message', '');
  const box = byId('entry-duplicate');
  fill(box,
    el('p', { class: 'warning', text: `「${duplicate.canonicalForm}」はもう辞書にあります。別表記をその項目にまとめますか？` }),
    el('div', { class: 'buttons' }, el('button', {
      type: 'button', text: 'まとめる',
      onclick: async () => {
        try {
          await invoke('merge_dictionary_entry', { entry: state.pendingEntry });
          dictionarySay('entry-message', `「${duplicate.canonicalForm}」にまとめました`, 'ok');
          resetEntryForm();
        } catch (error) {
          dictionarySay('entry-message', errorText('dictionary', error), 'error');
        }
        loadDictionary();
      },
    }),
    el('button', { type: 'button', text: 'やめる', onclick: () => { box.hidden = true; state.pendingEntry = null; } })));
  box.hidden = false;
}

// Lines of {text, tone}; the tone colours each line.
function showCsvLines(lines) {
  dictionarySay('missed-message', '');
  const list = byId('csv-message');
  fill(list, lines.map((line) => el('li', { class: line.tone, text: line.text })));
  list.scrollIntoView({ block: 'nearest' });
}

function showCsvError(text) {
  showCsvLines([{ text, tone: 'error' }]);
}

// The file the user picks in the shell's dialog, or null (cancelled). The
// import and export accept only a file chosen there.
async function csvPath(mode) {
  const title = mode === 'save' ? '辞書を書き出す' : '辞書を読み込む';
  try {
    const chosen = mode === 'save'
      ? await invoke('dialog_save', { title, defaultName: 'dictionary.csv' })
      : await invoke('dialog_open', { title });
    return typeof chosen === 'string' && chosen !== '' ? chosen : null;
  } catch (error) {
    report(error);
    showCsvError('ファイルを選ぶ画面を開けませんでした');
    return null;
  }
}

async function importCsv() {
  const path = await csvPath('open');
  if (path === null) return;
  try {
    showCsvLines(importSummary(await invoke('import_dictionary_csv', { path })));
  } catch (failure) {
    showCsvError(csvFailureText(failure));
  }
  loadDictionary();
}

async function exportCsv() {
  const path = await csvPath('save');
  if (path === null) return;
  try {
    showCsvLines(exportSummary(await invoke('export_dictionary_csv', { path })));
  } catch (failure) {
    showCsvError(csvFailureText(failure));
  }
}

async function loadMissed() {
  let pairs;
  try {
    pairs = await invoke('list_missed_pairs');
  } catch (error) {
    dictionarySay('missed-message', errorText('dictionary', error), 'error');
    return;
  }
  byId('missed-empty').hidden = pairs.length !== 0;
  byId('missed-hint').hidden = pairs.length === 0;
  fill(byId('missed-list'), pairs.map((pair) => {
    const args = { beforeForm: pair.beforeForm, afterForm: pair.afterForm };
    return el('li', { class: 'entry' },
      el('p', { class: 'entry-body' }, el('span', { text: pair.beforeText }), ' → ', el('strong', { text: pair.afterText })),
      el('button', {
        type: 'button', class: 'small', text: '登録',
        onclick: async () => {
          try {
            const disabled = await invoke('register_missed_pair', args);
            dictionarySay('missed-message', disabled
              ? `「${pair.afterText}」は無効の辞書項目に加えました`
              : `「${pair.afterText}」を辞書に登録しました`, 'ok');
          } catch (error) {
            dictionarySay('missed-message', errorText('dictionary', error), 'error');
          }
          loadMissed();
          loadDictionary();
        },
      }),
      el('button', {
        type: 'button', class: 'small', text: '消す',
        onclick: async () => {
          try {
            await invoke('delete_missed_pair', args);
            dictionarySay('missed-message', `「${pair.beforeText} → ${pair.afterText}」を候補から外しました`, 'ok');
          } catch (error) {
            dictionarySay('missed-message', errorText('dictionary', error), 'error');
          }
          loadMissed();
        },
      }));
  }));
}

// ---- settings -------------------------------------------------------------

async function loadSettings() {
  try {
    state.settings = await invoke('get_settings');
  } catch (error) {
    say(byId('settings-message'), errorText('common', error), 'error');
    return;
  }
  renderSettings();
  renderHome();
}

function renderSettings() {
  const s = state.settings;
  if (!s) return;
  if (state.capture === 'idle') keyCaps(byId('settings-hotkey'), s.hotkey);
  let hotkeyState = '';
  if (s.hotkeyPaused) hotkeyState = '一時停止中';
  else if (!s.hotkeyActive) {
    hotkeyState = state.modelsOk === false
      ? '音声モデルが入っていないため、使えません（入れ方はホームにあります）'
      : 'ほかのアプリが使っているため、登録できていません';
  }
  setText('settings-hotkey-state', hotkeyState);
  byId('settings-paused').checked = s.hotkeyPaused;
  byId('settings-paused').disabled = state.modelsOk === false;
  for (const radio of document.querySelectorAll('input[name="mode"]')) radio.checked = radio.value === s.hotkeyMode;

  const select = byId('microphone-select');
  const options = [el('option', { value: '', text: '既定のマイク（システムの設定に従う）' })];
  for (const name of s.microphone.devices) options.push(el('option', { value: name, text: name }));
  if (s.microphone.selected !== null && !s.microphone.devices.includes(s.microphone.selected)) {
    options.push(el('option', { value: s.microphone.selected, text: `${s.microphone.selected}（見つかりません）` }));
  }
  fill(select, options);
  select.value = s.microphone.selected ?? '';
  let note = '';
  if (s.microphone.listingFailed) note = 'マイクの一覧を取れませんでした';
  else if (s.microphone.selectedMissing) note = '選んだマイクが見つからないため、既定のマイクで録音します';
  setText('microphone-note', note);

  byId('auto-stop').checked = s.autoStopEnabled;
  const silence = byId('auto-stop-silence');
  fill(silence, SILENCE_CHOICES.map((ms) => el('option', { value: String(ms), text: silenceText(ms) })));
  silence.value = String(s.autoStopSilenceMs);
  silence.disabled = !s.autoStopEnabled;

  if (state.home) {
    byId('formatting').checked = state.home.formattingEnabled;
    byId('dictionary').checked = state.home.dictionaryEnabled;
  }

  byId('llm-unavailable').hidden = s.llmAvailable;
  // As in the tray: the clean-up can be switched on only with its model there.
  const llmReady = s.llmAvailable && s.llmModelReady;
  byId('llm-formatting').checked = s.llmFormattingEnabled && llmReady;
  byId('llm-formatting').disabled = !llmReady;
  byId('llm-formatting-why').hidden = !s.llmAvailable || s.llmModelReady;
  setText('llm-model-state', !s.llmAvailable ? '' : s.llmModelReady ? 'モデル: 取得済み' : 'モデル: まだ取得していません');
  byId('llm-download').hidden = !s.llmAvailable || s.llmModelReady || state.downloading;
  byId('llm-cancel').hidden = !state.downloading;
  // Only a model that is there can be deleted.
  byId('llm-delete').hidden = !s.llmAvailable || !s.llmModelReady || state.downloading;
  if (byId('llm-delete').hidden) closeDeleteConfirm();
  byId('llm-progress').hidden = !state.downloading;

  byId('edit-prompt').checked = s.editPromptEnabled;
  byId('edit-prompt-pill').checked = s.editPromptPillEnabled;
  byId('edit-prompt-pill').disabled = !s.editPromptEnabled;
  byId('sound').checked = s.soundEnabled;
  byId('autostart').checked = s.autostartEnabled;
}

// A setter: call it, show a failure, then read settings and home again.
async function change(command, args, messageNode = byId('settings-message'), group = 'common') {
  try {
    await invoke(command, args);
    say(messageNode, '');
  } catch (error) {
    say(messageNode, errorText(group, error), 'error');
  }
  await loadHome();
  await loadSettings();
}

function bindSwitch(id, command) {
  byId(id).addEventListener('change', (event) => change(command, { enabled: event.target.checked }));
}

// Hotkey capture. While listening the hotkey is off (suspend_hotkey), so
// pressing the current one does not start a dictation.
function onCaptureKey(event) {
  if (state.capture !== 'listening') return;
  const kind = classifyKeyDown(event);
  if (kind === 'ignore') { event.preventDefault(); event.stopPropagation(); return; }
  event.preventDefault();
  event.stopPropagation();
  if (kind === 'cancel') { endCapture(true); return; }
  if (kind === 'refuse') {
    const label = pressLabel(keyPressOf(event));
    setText('hotkey-capture', label);
    say(byId('hotkey-message'), `${label} は使えません。${errorText('hotkey', 'needs-modifier')}`, 'error');
    return;
  }
  if (kind === 'wait') {
    setText('hotkey-capture', pressLabel(keyPressOf(event)) || 'キーを押してください…');
    return;
  }
  submitHotkey(keyPressOf(event));
}

async function submitHotkey(press) {
  state.capture = 'saving';
  setText('hotkey-capture', pressLabel(press));
  let error = null;
  try {
    await invoke('set_hotkey', { press });
  } catch (e) {
    error = e;
  }
  const next = afterSetHotkey(error);
  if (next === 'keep' && state.tab === 'settings' && document.hasFocus()) {
    state.capture = 'listening';
    say(byId('hotkey-message'), `${errorText('hotkey', error)}。別の組み合わせを押してください`, 'error');
    return;
  }
  if (next === 'keep') {
    // The section was left meanwhile: stop, and put the old hotkey back.
    endCapture(true, true);
    return;
  }
  if (next === 'done') say(byId('hotkey-message'), 'ホットキーを変えました', 'ok');
  else say(byId('hotkey-message'), errorText('hotkey', error), 'error');
  endCapture(next === 'end-resume', true);
  loadHome();
}

async function startCapture() {
  if (state.capture !== 'idle') return;
  state.capture = 'starting';
  say(byId('hotkey-message'), '');
  try {
    await invoke('suspend_hotkey');
  } catch (error) {
    state.capture = 'idle';
    say(byId('hotkey-message'), hotkeyUnavailableText(error), 'error');
    return;
  }
  if (state.capture !== 'starting' || !document.hasFocus() || state.tab !== 'settings') {
    // Ended (focus lost, section left) while the hotkey was being taken off.
    state.capture = 'idle';
    resumeHotkey();
    return;
  }
  state.capture = 'listening';
  byId('hotkey-capture').hidden = false;
  setText('hotkey-capture', '新しい組み合わせを押してください（Ctrl か Alt と一緒に。Esc でやめる）');
  byId('hotkey-change').hidden = true;
  byId('hotkey-cancel').hidden = false;
}

// Without speech models there is no hotkey to change: say why.
function hotkeyUnavailableText(error) {
  if (error === 'unavailable' && state.modelsOk === false) {
    return '音声モデルが入っていないため、今はホットキーを変えられません。ホームの手順で音声モデルを入れてください';
  }
  return errorText('hotkey', error);
}

function resumeHotkey() {
  invoke('resume_hotkey').catch((error) => {
    say(byId('hotkey-message'), errorText('hotkey', error), 'error');
  }).finally(loadSettings);
}

// Ends listening; `resume` puts the old hotkey back. While starting, the
// suspend call resumes on its own once it has answered; while saving, the
// set_hotkey answer decides (`fromAnswer`).
function endCapture(resume, fromAnswer = false) {
  if (state.capture === 'idle') return;
  if (state.capture === 'saving' && !fromAnswer) return;
  const wasStarting = state.capture === 'starting';
  state.capture = 'idle';
  byId('hotkey-capture').hidden = true;
  byId('hotkey-change').hidden = false;
  byId('hotkey-cancel').hidden = true;
  if (wasStarting) return;
  if (resume) resumeHotkey(); else loadSettings();
}

async function testMicrophone() {
  const button = byId('microphone-test');
  const select = byId('microphone-select');
  button.disabled = true;
  select.disabled = true;
  say(byId('microphone-message'), '3 秒間、マイクに向かって話してください…');
  fill(byId('microphone-levels'));
  try {
    const result = await invoke('test_microphone');
    fill(byId('microphone-levels'), result.levels.map((level) => {
      const bar = el('span', { class: 'bar' });
      bar.style.setProperty('height', `${Math.max(2, Math.round(level * 40))}px`);
      return bar;
    }));
    if (result.silent) say(byId('microphone-message'), '音がほとんど届いていません。マイクを確かめてください', 'error');
    else say(byId('microphone-message'), '音が届いています', 'ok');
  } catch (error) {
    say(byId('microphone-message'), errorText('microphone', error), 'error');
  }
  button.disabled = false;
  select.disabled = false;
}

async function downloadModel() {
  state.downloading = true;
  byId('llm-progress').removeAttribute('value');
  setText('llm-progress-text', '');
  say(byId('llm-message'), 'モデルを取得しています…');
  renderSettings();
  try {
    await invoke('download_llm_model');
    say(byId('llm-message'), 'モデルを取得しました', 'ok');
  } catch (error) {
    say(byId('llm-message'), errorText('llm', error), 'error');
  }
  state.downloading = false;
  setText('llm-progress-text', '');
  await loadSettings();
  loadHome();
}

function showProgress(payload) {
  const view = progressView(payload);
  const bar = byId('llm-progress');
  if (view.fraction === null) bar.removeAttribute('value'); else bar.value = view.fraction;
  setText('llm-progress-text', view.text);
}

// The model is a large download: deleting it is asked first.
function askDeleteModel() {
  byId('llm-delete-confirm').hidden = false;
  byId('llm-delete').disabled = true;
}

function closeDeleteConfirm() {
  byId('llm-delete-confirm').hidden = true;
  byId('llm-delete').disabled = false;
}

async function deleteModel() {
  closeDeleteConfirm();
  try {
    await invoke('delete_llm_model');
    say(byId('llm-message'), 'モデルを削除しました', 'ok');
  } catch (error) {
    say(byId('llm-message'), errorText('llm-delete', error), 'error');
  }
  await loadSettings();
  loadHome();
}

// The licence notices in the desktop's viewer; without one, where the file is.
async function showNotices() {
  const message = byId('about-message');
  try {
    await invoke('open_third_party_notices');
    say(message, '');
    return;
  } catch (error) {
    if (error === 'missing') {
      say(message, 'ライセンスのファイルが見つかりません。パルロウェンを入れ直すと戻ります', 'error');
      return;
    }
  }
  let path = null;
  try {
    path = await invoke('third_party_notices_path');
  } catch (error) {
    report(error);
  }
  if (typeof path !== 'string') {
    say(message, 'ライセンスのファイルを開けませんでした', 'error');
    return;
  }
  say(message, 'ライセンスのファイルを開くアプリが見つかりません。テキストエディターで次のファイルを開いてください: ', 'error');
  message.append(el('code', { class: 'path', text: path }));
}

// ---- start ----------------------------------------------------------------

function wire() {
  for (const button of document.querySelectorAll('.tab')) {
    button.addEventListener('click', () => showTab(button.dataset.tab));
  }
  byId('guide-close').addEventListener('click', () => { state.guideClosed = true; renderHome(); });
  byId('home-paused').addEventListener('change', (event) => setPaused(event.target.checked, byId('home-message')));
  byId('home-repaste').addEventListener('click', repaste);
  byId('home-install').addEventListener('click', installUpdate);

  byId('history-clear').addEventListener('click', clearHistory);

  byId('dictionary-query').addEventListener('input', () => {
    clearTimeout(queryTimer);
    queryTimer = setTimeout(loadDictionary, 200);
  });
  byId('entry-form').addEventListener('submit', saveEntry);
  byId('entry-cancel').addEventListener('click', () => { resetEntryForm(); dictionarySay('entry-message', ''); });
  // The count leads to the words it counts.
  byId('dictionary-count').addEventListener('click', (event) => {
    event.preventDefault();
    byId('dictionary-words').scrollIntoView({ block: 'start' });
  });
  byId('csv-import').addEventListener('click', importCsv);
  byId('csv-export').addEventListener('click', exportCsv);

  byId('hotkey-change').addEventListener('click', startCapture);
  byId('hotkey-cancel').addEventListener('click', () => endCapture(true));
  window.addEventListener('keydown', onCaptureKey, true);
  window.addEventListener('blur', () => endCapture(true));
  byId('settings-paused').addEventListener('change', (event) => setPaused(event.target.checked, byId('hotkey-message')));
  for (const radio of document.querySelectorAll('input[name="mode"]')) {
    radio.addEventListener('change', () => change('set_hotkey_mode', { mode: radio.value }, byId('hotkey-message')));
  }
  byId('microphone-select').addEventListener('change', async (event) => {
    // The choice and the test stay disabled while either runs.
    const name = event.target.value === '' ? null : event.target.value;
    byId('microphone-select').disabled = true;
    byId('microphone-test').disabled = true;
    await change('set_microphone', { name }, byId('microphone-message'), 'microphone');
    byId('microphone-select').disabled = false;
    byId('microphone-test').disabled = false;
  });
  byId('microphone-test').addEventListener('click', testMicrophone);
  byId('microphone-system').addEventListener('click', () => openMicrophoneSettings(byId('microphone-message')));
  bindSwitch('auto-stop', 'set_auto_stop_enabled');
  byId('auto-stop-silence').addEventListener('change', (event) => (
    change('set_auto_stop_silence_ms', { milliseconds: Number(event.target.value) })));
  bindSwitch('formatting', 'set_formatting_enabled');
  bindSwitch('dictionary', 'set_dictionary_enabled');
  byId('llm-formatting').addEventListener('change', (event) => (
    change('set_llm_formatting_enabled', { enabled: event.target.checked }, byId('llm-message'), 'llm')));
  byId('llm-download').addEventListener('click', downloadModel);
  byId('llm-cancel').addEventListener('click', () => invoke('cancel_llm_model_download').catch(report));
  byId('llm-delete').addEventListener('click', askDeleteModel);
  byId('llm-delete-yes').addEventListener('click', deleteModel);
  byId('llm-delete-no').addEventListener('click', closeDeleteConfirm);
  bindSwitch('edit-prompt', 'set_edit_prompt_enabled');
  bindSwitch('edit-prompt-pill', 'set_edit_prompt_pill_enabled');
  bindSwitch('sound', 'set_sound_enabled');
  bindSwitch('autostart', 'set_autostart_enabled');
  byId('notices').addEventListener('click', showNotices);
}

export function startMain() {
  byId('main-view').hidden = false;
  wire();
  // Before the listeners: an early "deep-link" is delivered as soon as its
  // listener is added and must not be overridden by the first tab.
  showTab('home');
  listen('home-updated', () => {
    // A second start that checked the models again may have found them failing anew.
    if (state.modelsOk === false) loadModelsHelp();
    loadHome();
    if (state.tab === 'history') loadHistory();
    if (state.tab === 'dictionary') { loadDictionary(); loadMissed(); }
  });
  // The formatting and dictionary switches show the home answer: it must be
  // in before the settings are drawn, as after the page's own changes.
  listen('settings-changed', async () => {
    await loadHome();
    await loadSettings();
  });
  listen('deep-link', (route) => { if (route === 'settings') showTab('settings'); });
  listen('llm-model-progress', showProgress);
  invoke('app_version').then((version) => setText('version', version), report);
  loadSettings();
  invoke('startup_status').then((status) => {
    state.modelsOk = Boolean(status?.ok);
    renderHome();
    renderSettings();
    if (!state.modelsOk) loadModelsHelp();
  }, report);
}
