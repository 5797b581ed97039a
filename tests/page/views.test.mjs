import test from 'node:test';
import assert from 'node:assert/strict';
import { homeView, updateView } from '../../dist/assets/home.js';
import { levelBars, pillView } from '../../dist/assets/pill.js';
import { modelsView } from '../../dist/assets/speech_models.js';
import { NOTICES, csvFailureText, errorText } from '../../dist/assets/texts.js';

const HOME = {
  firstRun: false, historyUnsaved: false, settingsUnsaved: false, microphoneUnavailable: false,
  formattingEnabled: true, dictionaryEnabled: true, hotkey: 'Ctrl+Shift+Space', hotkeyMode: 'toggle',
  hotkeyPaused: false, recording: false, preparing: false, canRepaste: false, llmSuspended: false,
  llmFailing: false, update: { kind: 'not-checked' }, latest: null,
};

const ENTRY = {
  id: 7, rawTranscript: 'えーと今日は', dictionaryAppliedTranscript: 'えーと今日は', formattedTranscript: '今日は。',
  removedRanges: [[0, 3]], createdAtMs: 0, outcome: 'held-target-changed',
};

test('home status: models, recording, preparing and pause, in that precedence', () => {
  const cases = [
    [{}, null, 'ready'],
    [{ hotkeyPaused: true }, true, 'paused'],
    [{ preparing: true, hotkeyPaused: true }, true, 'preparing'],
    [{ recording: true, preparing: true }, true, 'recording'],
    [{ recording: true }, false, 'missing'],
  ];
  for (const [flags, modelsOk, kind] of cases) {
    assert.equal(homeView({ ...HOME, ...flags }, { modelsOk }).status.kind, kind, JSON.stringify(flags));
  }
  // Never installed reads as a step to take; installed but failing its check, as a fault.
  assert.equal(homeView(HOME, { modelsOk: false }).status.text, '音声モデルがまだ入っていません');
  const broken = homeView(HOME, { modelsOk: false, models: { ...HELP, recorded: true } }).status;
  assert.deepEqual([broken.kind, broken.text], ['broken', '音声モデルを読み込めませんでした']);
});

const HELP = {
  fetchCommand: '/h/.local/bin/parlowen-fetch-models', startCommand: '/h/.local/bin/parlowen', modelsFolder: '/r/models',
  recorded: false, placed: false, problem: null,
};
const NO_TABLE = { file: 'models.sha256', text: 'models.sha256 が見つかりません' };
const DAMAGED = {
  file: 'models/asr/tokens.txt', text: 'models/asr/tokens.txt の SHA256 が一致しません（期待 aa / 実際 bb）',
};

// The models' state from what the check stopped at: nothing placed yet, files
// placed without their table, or a recorded file that fails. Each names the
// check's reason where there is one and the commands that put it right.
test('speech models: state, reason and the commands of each way to fix it', () => {
  const fetch = HELP.fetchCommand;
  const pin = `${fetch} --pin`;
  const cases = [
    ['nothing known yet', null, 'missing', null, [fetch]],
    ['fresh: no table, nothing placed', { problem: NO_TABLE }, 'missing', null, [fetch]],
    ['placed without a table', { placed: true, problem: NO_TABLE }, 'unrecorded', NO_TABLE.text, [pin, fetch]],
    ['an unreadable table', {
      recorded: true, placed: true, problem: { file: 'models.sha256', text: 'models.sha256 を読めません: 1 行目' },
    }, 'unrecorded', 'models.sha256 を読めません: 1 行目', [pin, fetch]],
    ['a damaged file', { recorded: true, placed: true, problem: DAMAGED }, 'broken', DAMAGED.text, [fetch, pin]],
    ['recorded, reason unknown', { recorded: true }, 'broken', null, [fetch, pin]],
  ];
  for (const [name, fields, state, reason, commands] of cases) {
    const view = modelsView(fields && { ...HELP, ...fields });
    const want = fields ? commands : commands.map((c) => c.replace(HELP.fetchCommand, 'parlowen-fetch-models'));
    assert.deepEqual([view.state, view.reason, view.steps.filter((s) => s.command).map((s) => s.command)],
      [state, reason, want], name);
    assert.equal(homeView(HOME, { modelsOk: false, models: fields && { ...HELP, ...fields } }).status.kind, state, name);
  }
  // A failing file is named in the words around the commands.
  const broken = modelsView({ ...HELP, recorded: true, placed: true, problem: DAMAGED });
  assert.ok(broken.status.hint.includes('models/asr/tokens.txt'), broken.status.hint);
  assert.ok(broken.steps.filter((s) => s.text).every((s) => s.text.includes('models/asr/tokens.txt')));
});

test('home warnings list every unsaved or failing flag, and nothing on a healthy start', () => {
  assert.deepEqual(homeView(HOME).warnings, []);
  const all = homeView({
    ...HOME, settingsUnsaved: true, historyUnsaved: true, microphoneUnavailable: true, llmSuspended: true, llmFailing: true,
  });
  assert.deepEqual(all.warnings.map((w) => w.id), ['settings', 'history', 'microphone', 'llm-suspended', 'llm-failing']);
});

test('latest dictation and re-paste: the button needs an entry and an idle controller', () => {
  assert.equal(homeView(HOME).latest, null);
  assert.equal(homeView({ ...HOME, canRepaste: true }).canRepaste, false);
  const view = homeView({ ...HOME, canRepaste: true, latest: ENTRY });
  assert.equal(view.canRepaste, true);
  assert.equal(view.latest.text, '今日は。');
  assert.equal(view.latest.outcome, '入力先が変わったため未貼り付け');
  const empty = homeView({ ...HOME, latest: { ...ENTRY, formattedTranscript: '', outcome: null } });
  assert.equal(empty.latest.text, 'えーと今日は');
  assert.equal(empty.latest.outcome, '処理中');
});

test('update status: text per kind, install offered when available or failed', () => {
  const cases = [
    [{ kind: 'not-checked' }, '', false],
    [{ kind: 'checking' }, '更新を確認しています…', false],
    [{ kind: 'up-to-date' }, '最新の版です', false],
    [{ kind: 'check-failed' }, '更新を確認できませんでした', false],
    [{ kind: 'available', version: '1.2.0' }, '新しい版 1.2.0 があります', true],
    [{ kind: 'installing', version: '1.2.0' }, '1.2.0 に更新しています…', false],
    [{ kind: 'install-failed', version: '1.2.0', reason: 'verify' }, '1.2.0 への更新に失敗しました（検証）', true],
  ];
  for (const [update, text, canInstall] of cases) assert.deepEqual(updateView(update), { text, canInstall });
});

test('language-model line follows formatting, availability, the model and failures', () => {
  const settings = { llmAvailable: true, llmFormattingEnabled: true, llmModelReady: true };
  assert.equal(homeView(HOME, { settings }).llm.text, '整形: ルール + AI 整形');
  assert.equal(homeView({ ...HOME, formattingEnabled: false }, { settings }).llm.text, '整形: 使わない');
  assert.equal(homeView(HOME, { settings: { ...settings, llmModelReady: false } }).llm.text,
    '整形: ルール（AI 整形のモデルが未取得）');
  assert.equal(homeView({ ...HOME, llmFailing: true }, { settings }).llm.text, '整形: ルール（AI 整形が使えません）');
});

test('pill states map to what the pill shows', () => {
  assert.equal(pillView({ kind: 'processing' }).mode, 'processing');
  assert.deepEqual(pillView({ kind: 'recording', recordingId: 3, startedAtMs: 10, limitMs: 300000 }),
    { mode: 'recording', recordingId: 3, startedAtMs: 10, limitMs: 300000, text: '録音中' });
  const prompt = pillView({ kind: 'prompt', promptId: 4, before: '明日', after: 'あした' });
  assert.equal(prompt.promptId, 4);
  assert.equal(prompt.after, 'あした');
  assert.equal(pillView({ kind: 'registered', before: 'a', after: 'b' }).text, '辞書に登録しました');
  assert.equal(pillView({ kind: 'registered-disabled', before: 'a', after: 'b' }).text, '無効の辞書項目に加えました');
  assert.equal(pillView({ kind: 'notice', reason: 'no-speech' }).text, '声が聞き取れませんでした');
  assert.equal(pillView({ kind: 'notice', reason: 'something-new' }).text, 'お知らせ');
  assert.equal(pillView(null).mode, 'hidden');
});

test('every notice reason has a text and a hint', () => {
  const reasons = ['target-changed', 'modifiers-pressed', 'recorder-unavailable', 'recognition-failed',
    'paste-failed', 'no-speech', 'escaped', 'preparing', 'original-window-gone', 'register-failed', 'updating',
    'microphone-lost', 'microphone-lost-held', 'microphone-lost-no-text'];
  assert.deepEqual(Object.keys(NOTICES).sort(), [...reasons].sort());
  for (const reason of reasons) {
    const [text, hint] = NOTICES[reason];
    assert.ok(text.length > 0 && hint.length > 0, reason);
  }
});

test('level bars keep the newest values, clamp them and pad at the front', () => {
  assert.deepEqual(levelBars([0.5, 2, -1], 5), [0, 0, 0.5, 1, 0]);
  assert.deepEqual(levelBars([0.1, 0.2, 0.3, 0.4], 2), [0.3, 0.4]);
});

test('error texts: per group, shared codes, unknown codes and CSV failure objects', () => {
  assert.equal(errorText('hotkey', 'reserved'), 'よく使うショートカットなので使えません');
  assert.equal(errorText('llm', 'cancelled'), '取得を中止しました');
  assert.equal(errorText('dictionary', 'not_found'), 'この候補はもうありません。一覧を読み直しました');
  assert.equal(errorText('hotkey', 'internal'), '操作を終えられませんでした');
  assert.equal(errorText('common', 'whatever'), '操作に失敗しました');
  assert.equal(errorText('common', { message: 'shell error' }), '操作に失敗しました');
  assert.equal(csvFailureText({ kind: 'store', added: 12 }), '辞書に書き込めませんでした（12 件は追加済み）');
  assert.equal(csvFailureText({ kind: 'unknown-header' }), 'CSV の見出し行を読めません');
  assert.equal(csvFailureText({ kind: 'too-large' }), 'CSV が大きすぎます（10 MiB まで）');
  assert.equal(csvFailureText('dictionary'), '操作に失敗しました');
});
