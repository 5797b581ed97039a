// The main window driven as a user would, over the stand-in core of
// harness.js. Each test gets a freshly loaded page.

const HISTORY_ENTRY = {
  id: 41, rawTranscript: 'えーと明日は晴れ', dictionaryAppliedTranscript: 'えーと明日は晴れ', formattedTranscript: '明日は晴れ。',
  removedRanges: [[0, 3]], createdAtMs: 1765000000000, outcome: 'pasted',
};

function dictionaryEntry(id, canonicalForm, reading, variants = []) {
  return {
    id, canonicalForm, reading, variants, description: '', enabled: true, variantsUnreadable: false,
    createdAtMs: 0, updatedAtMs: 0,
  };
}

pageTest('tabs show their screen and read its data; the tab bar stays in view', async (t) => {
  const nav = document.querySelector('nav.tabs');
  t.eq(getComputedStyle(nav).position, 'sticky', 'tab bar position');
  t.ok(t.shown('tab-home'), 'home first');
  for (const [tab, commands] of [
    ['history', ['list_history']],
    ['dictionary', ['list_dictionary', 'list_missed_pairs']],
    ['settings', ['get_settings']],
    ['home', ['get_home']],
  ]) {
    const mark = t.mark();
    t.click(document.querySelector(`.tab[data-tab="${tab}"]`));
    for (const cmd of commands) await t.called(cmd, { from: mark });
    for (const other of ['home', 'history', 'dictionary', 'settings']) t.eq(t.shown(`tab-${other}`), other === tab, other);
    t.ok(document.querySelector(`.tab[data-tab="${tab}"]`).classList.contains('active'), `${tab} marked`);
  }
});

pageTest('home shows the status, pauses the hotkey and pastes the latest text again', async (t) => {
  await t.textIs('home-status', '待機中');
  t.eq([...t.byId('home-hotkey').querySelectorAll('kbd')].map((k) => k.textContent), ['Ctrl', 'Shift', 'Space']);
  await t.textIs('version', '9.8.7');

  t.core.home.hotkeyPaused = true;
  let mark = t.mark();
  t.click('home-paused');
  t.eq(await t.called('set_hotkey_paused', { from: mark }), { paused: true });
  await t.textIs('home-status', '一時停止中');

  t.core.home.latest = HISTORY_ENTRY;
  t.core.home.canRepaste = true;
  t.emit('home-updated', null);
  await t.waitFor('the latest text', () => t.text('home-latest').includes('明日は晴れ。'));
  mark = t.mark();
  t.answers.repaste_latest = () => 'window-gone';
  t.click('home-repaste');
  await t.called('repaste_latest', { from: mark });
  await t.textIs('repaste-message', '元の窓が見つからないので貼り直せませんでした');
});

pageTest('a failed microphone-settings call on the home warning is shown', async (t) => {
  t.core.home.microphoneUnavailable = true;
  t.emit('home-updated', null);
  const warning = await t.waitFor('the microphone warning', () => document.querySelector('#home-warnings li button'));
  t.answers.open_microphone_settings = () => Promise.reject('no answer');
  t.click(warning);
  await t.called('open_microphone_settings');
  await t.textIs('home-message', 'システムのマイク設定を開けませんでした');
});

pageTest('a deep link to the settings opens them; "settings-changed" reads them again', async (t) => {
  t.emit('deep-link', 'settings');
  await t.waitFor('the settings tab', () => t.shown('tab-settings'));
  const mark = t.mark();
  t.emit('settings-changed', null);
  await t.called('get_settings', { from: mark });
  await t.called('get_home', { from: mark });
});

pageTest('history lists entries, deletes one and clears all after a second click', async (t) => {
  t.core.history = [HISTORY_ENTRY, { ...HISTORY_ENTRY, id: 42, formattedTranscript: '二つ目。', outcome: 'held-target-changed' }];
  t.click(document.querySelector('.tab[data-tab="history"]'));
  await t.waitFor('two entries', () => t.byId('history-list').children.length === 2);
  t.ok(t.text('history-list').includes('入力先が変わったため未貼り付け'), 'outcome shown');
  t.eq(document.querySelector('#history-list del').textContent, 'えーと', 'removed words struck out');

  let mark = t.mark();
  t.click(t.button(t.byId('history-list').children[0], '消す'));
  t.eq(await t.called('delete_history', { from: mark }), { id: 41 });
  await t.waitFor('one entry', () => t.byId('history-list').children.length === 1);

  mark = t.mark();
  t.click('history-clear');
  await t.settle();
  t.eq(t.count('clear_history', mark), 0, 'the first click only asks');
  await t.textIs('history-clear', 'もう一度押すと、すべて消します');
  t.click('history-clear');
  await t.called('clear_history', { from: mark });
  await t.textIs('history-message', '履歴はありません');
  t.ok(t.byId('history-clear').disabled, 'nothing left to clear');
});

pageTest('the raw text opens below its entry, from a toggle that reads like the date beside it', async (t) => {
  t.core.history = [HISTORY_ENTRY];
  t.click(document.querySelector('.tab[data-tab="history"]'));
  const entry = await t.waitFor('the entry', () => t.byId('history-list').children[0]);
  const dateLine = entry.querySelector('p.hint');
  t.ok(dateLine.textContent.includes('貼り付け済み'), dateLine.textContent);
  const toggle = [...entry.querySelectorAll('summary, button')].find((n) => n.textContent.endsWith('認識したままの文'));
  const raw = entry.querySelector('.raw');
  const look = (node) => { const s = getComputedStyle(node); return [s.fontSize, s.color]; };
  t.eq(look(toggle), look(dateLine), 'the toggle has the date line\'s size and colour');
  const toggleBox = toggle.getBoundingClientRect();
  const lineBox = dateLine.getBoundingClientRect();
  t.ok(toggleBox.top < lineBox.bottom && toggleBox.bottom > lineBox.top, 'the toggle sits on the date line');
  t.eq(raw.getBoundingClientRect().height, 0, 'closed, the raw text takes no room');

  toggle.click();
  await t.waitFor('the raw text', () => raw.getBoundingClientRect().height > 0);
  const text = entry.querySelector('.entry-text').getBoundingClientRect();
  const rawBox = raw.getBoundingClientRect();
  t.ok(rawBox.top >= Math.max(lineBox.bottom, toggle.getBoundingClientRect().bottom),
    `the raw text (${rawBox.top}) starts below the date line (${lineBox.bottom})`);
  t.ok(Math.abs(rawBox.left - text.left) < 1, `the raw text (${rawBox.left}) starts where the entry's text does (${text.left})`);
  t.eq(raw.textContent, 'えーと明日は晴れ');
  toggle.click();
  await t.waitFor('the raw text closed', () => raw.getBoundingClientRect().height === 0);
});

pageTest('dictionary: add an entry, then merge a duplicate into it', async (t) => {
  t.click(document.querySelector('.tab[data-tab="dictionary"]'));
  await t.waitFor('the empty state', () => t.shown('dictionary-empty'));
  await t.textIs('dictionary-empty', '辞書はまだ空です。上の欄から項目を加えるか、CSV を読み込めます');

  t.type('entry-canonical', ' 晴れ ');
  t.type('entry-reading', 'はれ');
  t.type('entry-variants', '張れ、腫れ\nハレ');
  let mark = t.mark();
  t.click('entry-save');
  t.eq(await t.called('find_dictionary_duplicate', { from: mark }), { canonicalForm: '晴れ' });
  t.eq(await t.called('add_dictionary_entry', { from: mark }), {
    entry: { canonicalForm: '晴れ', reading: 'はれ', variants: ['張れ', '腫れ', 'ハレ'], description: '', enabled: true },
  });
  await t.textIs('entry-message', '「晴れ」を加えました');
  await t.waitFor('the new entry', () => t.text('dictionary-list').includes('晴れ'));
  t.ok(!t.shown('dictionary-empty'), 'no empty-state text beside an entry');
  await t.textIs('dictionary-count', '1 / 1 件');

  t.type('entry-canonical', '晴れ');
  t.type('entry-variants', 'はれ');
  mark = t.mark();
  t.click('entry-save');
  await t.waitFor('the merge offer', () => t.shown('entry-duplicate'));
  t.eq(t.count('add_dictionary_entry', mark), 0, 'a duplicate is not added');
  // The question replaces the earlier answer, and its two buttons stand apart.
  t.eq(t.text('entry-message'), '', 'the add message went with the question');
  const merge = t.button('entry-duplicate', 'まとめる').getBoundingClientRect();
  const keep = t.button('entry-duplicate', 'やめる').getBoundingClientRect();
  t.ok(keep.left - merge.right >= 6, `a gap between まとめる and やめる (${keep.left - merge.right} px)`);
  t.click(t.button('entry-duplicate', 'まとめる'));
  t.eq((await t.called('merge_dictionary_entry', { from: mark })).entry.variants, ['はれ']);
  await t.textIs('entry-message', '「晴れ」にまとめました');
});

pageTest('dictionary: edit an entry, switch it off and delete it', async (t) => {
  t.core.dictionary = [dictionaryEntry(5, '東京', 'とうきょう', ['とーきょー'])];
  t.click(document.querySelector('.tab[data-tab="dictionary"]'));
  const item = await t.waitFor('the entry', () => t.byId('dictionary-list').children[0]);
  t.click(t.button(item, '編集'));
  t.eq(t.byId('entry-canonical').value, '東京', 'form filled');
  await t.textIs('entry-save', '保存');
  t.type('entry-description', '首都');
  let mark = t.mark();
  t.click('entry-save');
  t.eq(await t.called('update_dictionary_entry', { from: mark }), {
    id: 5,
    entry: { canonicalForm: '東京', reading: 'とうきょう', variants: ['とーきょー'], description: '首都', enabled: true },
    openedVariants: ['とーきょー'],
  });
  await t.textIs('entry-message', '「東京」を保存しました');
  await t.textIs('entry-save', '加える');

  mark = t.mark();
  const toggle = await t.waitFor('the new list', () => t.byId('dictionary-list').querySelector('input[type="checkbox"]'));
  t.click(toggle);
  t.eq(await t.called('set_dictionary_entry_enabled', { from: mark }), { id: 5, enabled: false });
  await t.waitFor('the entry shown off', () => t.byId('dictionary-list').querySelector('.entry.disabled'));

  // Deleting asks first: one click only turns the button into the question.
  mark = t.mark();
  const remove = t.button(t.byId('dictionary-list').children[0], '消す');
  t.click(remove);
  await t.settle();
  t.eq(t.count('delete_dictionary_entry', mark), 0, 'the first click only asks');
  t.eq(remove.textContent, 'もう一度押すと消します');
  t.click(remove);
  t.eq(await t.called('delete_dictionary_entry', { from: mark }), { id: 5 });
  await t.waitFor('the empty list', () => t.shown('dictionary-empty'));
  await t.textIs('list-message', '「東京」を消しました');
  t.eq(t.text('entry-message'), '', 'the earlier save message is gone');
});

pageTest('dictionary search shows the answer to the latest query, whatever the order of answers', async (t) => {
  t.core.dictionary = [dictionaryEntry(1, '明日', 'あした'), dictionaryEntry(2, '明後日', 'あさって')];
  t.click(document.querySelector('.tab[data-tab="dictionary"]'));
  await t.waitFor('both entries', () => t.byId('dictionary-list').children.length === 2);

  const pending = [];
  t.answers.list_dictionary = (args) => {
    const d = t.deferred();
    pending.push({ args, d });
    return d.promise;
  };
  const mark = t.mark();
  t.type('dictionary-query', 'あ');
  await t.called('list_dictionary', { from: mark });
  t.type('dictionary-query', 'あさ');
  await t.waitFor('both searches', () => pending.length === 2);
  t.eq(pending.map((p) => p.args.query), ['あ', 'あさ'], 'queries');
  // The newer answer first, then the older one.
  pending[1].d.resolve({ entries: [t.core.dictionary[1]], total: 2, unsaved: false });
  await t.textIs('dictionary-count', '1 / 2 件');
  pending[0].d.resolve({ entries: t.core.dictionary, total: 2, unsaved: false });
  await t.settle();
  await t.textIs('dictionary-count', '1 / 2 件');
  t.eq(t.byId('dictionary-list').children.length, 1, 'entries shown');

  delete t.answers.list_dictionary;
  t.type('dictionary-query', '存在しない');
  await t.textIs('dictionary-empty', '「存在しない」に合う項目はありません');
});

pageTest('"home-updated" on the dictionary screen reads the list and the candidates again', async (t) => {
  t.click(document.querySelector('.tab[data-tab="dictionary"]'));
  await t.waitFor('the empty state', () => t.shown('dictionary-empty'));
  // A registration from the pill changes the dictionary behind the page.
  t.core.dictionary = [dictionaryEntry(9, '辞書', 'じしょ')];
  const mark = t.mark();
  t.emit('home-updated', null);
  await t.called('list_dictionary', { from: mark });
  await t.called('list_missed_pairs', { from: mark });
  await t.waitFor('the new entry', () => t.text('dictionary-list').includes('辞書'));
});

pageTest('CSV import and export go through the file dialogs only', async (t) => {
  t.click(document.querySelector('.tab[data-tab="dictionary"]'));
  t.ok(!document.getElementById('csv-path'), 'no typed path beside the dialogs');

  t.answers.dialog_open = () => '/home/user/辞書.csv';
  t.answers.import_dictionary_csv = () => ({
    added: 3, skippedDuplicate: 1, skippedInvalid: 2, duplicateLines: [4], invalidLines: [6, 9],
  });
  let mark = t.mark();
  t.click('csv-import');
  t.eq((await t.called('dialog_open', { from: mark })).title, '辞書を読み込む');
  t.eq(await t.called('import_dictionary_csv', { from: mark }), { path: '/home/user/辞書.csv' });
  const lines = await t.waitFor('the summary', () => {
    const items = [...t.byId('csv-message').children];
    return items.length === 3 && items;
  });
  t.eq(lines[0].textContent, '3 件を追加しました');
  t.eq(lines[1].textContent, 'もう辞書にある言葉なので 1 行を飛ばしました（4 行目）');
  t.ok(lines[2].textContent.startsWith('読めない 2 行を飛ばしました（6, 9 行目）。列の数が見出しと違うか'), lines[2].textContent);
  // What was done reads as done; the skipped rows do not.
  const colour = (node) => getComputedStyle(node).color;
  t.ok(colour(lines[1]) !== colour(lines[0]) && colour(lines[2]) === colour(lines[1]),
    `skipped rows in another colour than the added ones (${lines.map(colour)})`);

  // The same file again: nothing new, said in the screen's own colour, with what was skipped.
  t.answers.import_dictionary_csv = () => ({
    added: 0, skippedDuplicate: 3, skippedInvalid: 0, duplicateLines: [2, 3, 4], invalidLines: [],
  });
  t.click('csv-import');
  const again = await t.waitFor('the second summary', () => {
    const items = [...t.byId('csv-message').children];
    return items.length === 2 && items[0].textContent !== lines[0].textContent && items;
  });
  t.eq(again.map((line) => line.textContent),
    ['追加する新しい項目はありませんでした', 'もう辞書にある言葉なので 3 行を飛ばしました（2, 3, 4 行目）']);
  t.eq(colour(again[0]), colour(t.byId('csv-message').closest('.card')), 'nothing added reads as neither success nor warning');

  t.answers.dialog_save = () => '/home/user/out.csv';
  t.answers.export_dictionary_csv = () => Promise.reject({ kind: 'file' });
  mark = t.mark();
  t.click('csv-export');
  t.eq(await t.called('dialog_save', { from: mark }), { title: '辞書を書き出す', defaultName: 'dictionary.csv' });
  t.eq(await t.called('export_dictionary_csv', { from: mark }), { path: '/home/user/out.csv' });
  await t.textIs('csv-message', 'ファイルを読み書きできませんでした');

  // Cancelled: nothing is read. No dialog: said so.
  t.answers.dialog_open = () => null;
  mark = t.mark();
  t.click('csv-import');
  await t.called('dialog_open', { from: mark });
  await t.settle();
  t.eq(t.count('import_dictionary_csv', mark), 0, 'a cancelled dialog imports nothing');
  t.answers.dialog_open = () => Promise.reject('command not found: dialog_open');
  t.click('csv-import');
  await t.textIs('csv-message', 'ファイルを選ぶ画面を開けませんでした');
});

pageTest('missed pairs register into the dictionary or go away', async (t) => {
  t.core.missed = [{ beforeForm: 'はし', afterForm: '橋', beforeText: 'はし', afterText: '橋' }];
  t.answers.register_missed_pair = () => {
    t.core.missed = [];
    return true;
  };
  t.click(document.querySelector('.tab[data-tab="dictionary"]'));
  const item = await t.waitFor('the candidate', () => t.byId('missed-list').children[0]);
  const mark = t.mark();
  t.click(t.button(item, '登録'));
  t.eq(await t.called('register_missed_pair', { from: mark }), { beforeForm: 'はし', afterForm: '橋' });
  await t.called('list_missed_pairs', { from: mark });
  await t.called('list_dictionary', { from: mark });
  await t.waitFor('the empty candidates', () => t.shown('missed-empty'));
  await t.settle();
  // The confirmation outlives the list's reload.
  await t.textIs('missed-message', '「橋」は無効の辞書項目に加えました');
});

pageTest('settings switches and choices send their commands', async (t) => {
  t.core.settings.llmModelReady = true;
  t.click(document.querySelector('.tab[data-tab="settings"]'));
  await t.waitFor('the microphone list', () => t.byId('microphone-select').options.length === 3);
  const switches = [
    ['sound', 'set_sound_enabled', false], ['autostart', 'set_autostart_enabled', false],
    ['formatting', 'set_formatting_enabled', false], ['dictionary', 'set_dictionary_enabled', false],
    ['auto-stop', 'set_auto_stop_enabled', true], ['edit-prompt-pill', 'set_edit_prompt_pill_enabled', false],
    ['edit-prompt', 'set_edit_prompt_enabled', false], ['llm-formatting', 'set_llm_formatting_enabled', true],
  ];
  for (const [id, cmd, enabled] of switches) {
    const mark = t.mark();
    t.click(id);
    t.eq(await t.called(cmd, { from: mark }), { enabled }, cmd);
    await t.called('get_settings', { from: mark });
  }

  let mark = t.mark();
  t.choose('auto-stop-silence', '2500');
  t.eq(await t.called('set_auto_stop_silence_ms', { from: mark }), { milliseconds: 2500 });
  mark = t.mark();
  t.click(document.querySelector('input[name="mode"][value="hold"]'));
  t.eq(await t.called('set_hotkey_mode', { from: mark }), { mode: 'hold' });
  mark = t.mark();
  t.choose('microphone-select', '内蔵マイク');
  t.eq(await t.called('set_microphone', { from: mark }), { name: '内蔵マイク' });
  mark = t.mark();
  t.choose('microphone-select', '');
  t.eq(await t.called('set_microphone', { from: mark }), { name: null });

  // A failure is shown and the switch follows the core's state again.
  t.answers.set_sound_enabled = () => Promise.reject('settings');
  mark = t.mark();
  t.click('sound');
  await t.called('set_sound_enabled', { from: mark });
  await t.textIs('settings-message', '設定を保存できませんでした');
  await t.waitFor('the switch back on', () => t.byId('sound').checked);
});

pageTest('hotkey capture: a refused combination keeps listening, a new one is set', async (t) => {
  t.click(document.querySelector('.tab[data-tab="settings"]'));
  await t.called('get_settings');
  let mark = t.mark();
  t.click('hotkey-change');
  await t.called('suspend_hotkey', { from: mark });
  await t.waitFor('listening', () => t.shown('hotkey-capture'));

  t.answers.set_hotkey = ({ press }) => (press.code === 'KeyC' ? Promise.reject('reserved') : 'Ctrl+Alt+K');
  t.key({ key: 'Control', code: 'ControlLeft', ctrlKey: true });
  await t.textIs('hotkey-capture', 'Ctrl');
  const taken = t.key({ key: 'c', code: 'KeyC', ctrlKey: true });
  t.ok(taken.defaultPrevented, 'the key does not reach the page');
  t.eq(await t.called('set_hotkey', { from: mark }), {
    press: { ctrl: true, alt: false, shift: false, meta: false, code: 'KeyC' },
  });
  await t.textIs('hotkey-message', 'よく使うショートカットなので使えません。別の組み合わせを押してください');
  t.ok(t.shown('hotkey-capture'), 'still listening');

  t.core.settings.hotkey = 'Ctrl+Alt+K';
  t.key({ key: 'k', code: 'KeyK', ctrlKey: true, altKey: true });
  t.eq(await t.called('set_hotkey', { from: mark, n: 2 }), {
    press: { ctrl: true, alt: true, shift: false, meta: false, code: 'KeyK' },
  });
  await t.textIs('hotkey-message', 'ホットキーを変えました');
  await t.waitFor('the new keys', () => t.text('settings-hotkey') === 'CtrlAltK');
  t.ok(!t.shown('hotkey-capture'), 'listening ended');
  t.eq(t.count('resume_hotkey', mark), 0, 'a new hotkey needs no resume');
});

pageTest('hotkey capture ends with the old hotkey back on Esc and when the window loses the focus', async (t) => {
  t.click(document.querySelector('.tab[data-tab="settings"]'));
  await t.called('get_settings');
  for (const end of ['escape', 'blur']) {
    const mark = t.mark();
    t.click('hotkey-change');
    await t.called('suspend_hotkey', { from: mark });
    await t.waitFor('listening', () => t.shown('hotkey-capture'));
    if (end === 'escape') t.key({ key: 'Escape', code: 'Escape' }); else t.blur();
    await t.called('resume_hotkey', { from: mark });
    t.ok(!t.shown('hotkey-capture'), `${end} ends listening`);
    t.eq(t.count('set_hotkey', mark), 0, end);
  }
});

pageTest('microphone test: controls wait for the answer, which is drawn as bars', async (t) => {
  t.click(document.querySelector('.tab[data-tab="settings"]'));
  await t.waitFor('the microphone list', () => t.byId('microphone-select').options.length === 3);
  const answer = t.deferred();
  t.answers.test_microphone = () => answer.promise;
  t.click('microphone-test');
  await t.called('test_microphone');
  t.ok(t.byId('microphone-test').disabled && t.byId('microphone-select').disabled, 'both controls off meanwhile');
  await t.textIs('microphone-message', '3 秒間、マイクに向かって話してください…');
  answer.resolve({ levels: [0, 0.5, 1, 0.25], silent: false });
  await t.waitFor('four bars', () => t.byId('microphone-levels').children.length === 4);
  await t.textIs('microphone-message', '音が届いています');
  t.ok(!t.byId('microphone-test').disabled && !t.byId('microphone-select').disabled, 'both controls back');

  t.answers.test_microphone = () => ({ levels: [0, 0], silent: true });
  t.click('microphone-test');
  await t.textIs('microphone-message', '音がほとんど届いていません。マイクを確かめてください');
  t.answers.test_microphone = () => Promise.reject('busy');
  t.click('microphone-test');
  await t.textIs('microphone-message', '録音中か、ほかのテスト中です');

  t.answers.open_microphone_settings = () => Promise.reject('no answer');
  t.click('microphone-system');
  await t.textIs('microphone-message', 'システムのマイク設定を開けませんでした');
});

pageTest('model download shows its progress and can be cancelled', async (t) => {
  t.click(document.querySelector('.tab[data-tab="settings"]'));
  await t.waitFor('the download button', () => t.shown('llm-download'));
  const answer = t.deferred();
  t.answers.download_llm_model = () => answer.promise;
  t.click('llm-download');
  await t.called('download_llm_model');
  await t.waitFor('the cancel button', () => t.shown('llm-cancel') && t.shown('llm-progress'));
  t.ok(!t.shown('llm-download') && !t.shown('llm-delete'), 'no second download or delete meanwhile');

  t.emit('llm-model-progress', { downloaded: 512 * 1024 * 1024, total: 1024 * 1024 * 1024 });
  await t.waitFor('half done', () => t.byId('llm-progress').value === 0.5);
  t.ok(t.text('llm-progress-text').includes('（50%）'), t.text('llm-progress-text'));

  t.click('llm-cancel');
  await t.called('cancel_llm_model_download');
  answer.reject('cancelled');
  await t.textIs('llm-message', '取得を中止しました');
  await t.waitFor('the download button back', () => t.shown('llm-download') && !t.shown('llm-cancel'));
});

pageTest('model delete asks first and says when the file could not be removed', async (t) => {
  t.core.settings.llmModelReady = true;
  t.click(document.querySelector('.tab[data-tab="settings"]'));
  await t.waitFor('the delete button', () => t.shown('llm-delete'));
  t.click('llm-delete');
  await t.waitFor('the question', () => t.shown('llm-delete-confirm'));
  t.click('llm-delete-no');
  await t.settle();
  t.ok(!t.shown('llm-delete-confirm'), 'closed');
  t.eq(t.count('delete_llm_model'), 0, 'nothing deleted without a yes');

  t.answers.delete_llm_model = () => Promise.reject('storage');
  t.click('llm-delete');
  t.click('llm-delete-yes');
  await t.called('delete_llm_model');
  await t.textIs('llm-message', 'モデルのファイルを消せませんでした');
});

pageTest('the licence button reports a missing notices file', async (t) => {
  t.click(document.querySelector('.tab[data-tab="settings"]'));
  t.answers.open_third_party_notices = () => Promise.reject('missing');
  t.click('notices');
  await t.called('open_third_party_notices');
  await t.textIs('about-message', 'ライセンスのファイルが見つかりません。パルロウェンを入れ直すと戻ります');

  // No program to open it with: the message says where the file is.
  t.answers.open_third_party_notices = () => Promise.reject('open');
  t.answers.third_party_notices_path = () => '/opt/parlowen/licenses/THIRD_PARTY_NOTICES.txt';
  t.click('notices');
  await t.called('third_party_notices_path');
  await t.waitFor('the path', () => t.byId('about-message').querySelector('code')?.textContent
    === '/opt/parlowen/licenses/THIRD_PARTY_NOTICES.txt');
  t.ok(t.text('about-message').startsWith('ライセンスのファイルを開くアプリが見つかりません'), t.text('about-message'));
});

pageTest('a click beside a switch changes nothing; its box and its text still switch it', async (t) => {
  t.click(document.querySelector('.tab[data-tab="settings"]'));
  await t.waitFor('the settings', () => t.byId('sound').checked);
  const switches = [
    ['sound', 'set_sound_enabled'], ['formatting', 'set_formatting_enabled'], ['auto-stop', 'set_auto_stop_enabled'],
    ['edit-prompt', 'set_edit_prompt_enabled'],
  ];
  for (const [id, cmd] of switches) {
    const box = t.byId(id);
    const label = box.closest('label');
    label.scrollIntoView({ block: 'center' });
    const card = label.closest('.card').getBoundingClientRect();
    const row = label.getBoundingClientRect();
    const y = row.top + row.height / 2;
    // Blank space of the card to the right of the text, as the pointer finds it.
    const blank = document.elementFromPoint(card.right - 12, y);
    t.ok(blank && !blank.closest('label'), `${id}: the card's blank space belongs to no label`);
    const before = box.checked;
    let mark = t.mark();
    blank.click();
    await t.settle();
    t.eq(t.count(cmd, mark), 0, `${id}: a click beside it`);
    t.eq(box.checked, before, `${id} unchanged`);

    // The end of its text and its box, found by position too. The stand-in
    // core keeps the setting, so the page shows it unchanged again after each.
    for (const [what, x] of [['text', row.right - 4], ['box', row.left + 6]]) {
      const target = document.elementFromPoint(x, y);
      mark = t.mark();
      target.click();
      t.eq(await t.called(cmd, { from: mark }), { enabled: !before }, `${id}: a click on its ${what}`);
      await t.called('get_settings', { from: mark });
      await t.waitFor(`${id} shown as stored`, () => box.checked === before);
    }
  }
});

pageTest('each tab opens at its top, whatever the last one was scrolled to', async (t) => {
  t.click(document.querySelector('.tab[data-tab="settings"]'));
  await t.waitFor('the settings', () => t.byId('microphone-select').options.length === 3);
  window.scrollTo(0, 600);
  await t.waitFor('the settings scrolled', () => window.scrollY > 200);
  for (const tab of ['home', 'dictionary', 'settings']) {
    t.click(document.querySelector(`.tab[data-tab="${tab}"]`));
    await t.settle();
    t.eq(window.scrollY, 0, `${tab} opens at its top`);
    window.scrollTo(0, 600);
  }
});

pageTest('text is set in a proportional face; key caps and paths in a fixed one', async (t) => {
  // Widths of runs of narrow and wide characters in a font: equal only when fixed-pitch.
  const widths = (font, narrow, wide) => {
    const context = document.createElement('canvas').getContext('2d');
    context.font = font;
    return [context.measureText(narrow).width, context.measureText(wide).width];
  };
  const style = getComputedStyle(document.body);
  const body = `${style.fontSize} ${style.fontFamily}`;
  for (const [narrow, wide] of [['iiiiiiii', 'MMMMMMMM'], ['ぃぃぃぃぃぃぃぃ', 'ムムムムムムムム'], ['「」「」「」「」', '漢字漢字漢字漢字']]) {
    const [a, b] = widths(body, narrow, wide);
    t.ok(Math.abs(a - b) > 2, `${narrow} and ${wide} differ in width in "${body}" (${a}, ${b})`);
  }
  const kbd = await t.waitFor('a key cap', () => document.querySelector('#home-hotkey kbd'));
  const caps = getComputedStyle(kbd);
  const [i, m] = widths(`${caps.fontSize} ${caps.fontFamily}`, 'iiiiiiii', 'MMMMMMMM');
  t.eq(Math.round(i), Math.round(m), 'key caps are fixed-pitch');
});

// The models' help of a user's installation with no model file placed yet.
function installedNowhere(problem) {
  return {
    fetchCommand: '/home/u/.local/bin/parlowen-fetch-models',
    startCommand: '/home/u/.local/bin/parlowen',
    modelsFolder: '/home/u/.local/lib/parlowen/current/resources/models',
    recorded: false,
    placed: false,
    problem,
  };
}

pageTest('without speech models the home screen says how to install them, and the hotkey why it is off', async (t) => {
  await t.textIs('home-status', '音声モデルがまだ入っていません');
  await t.textIs('models-command', '/home/u/.local/bin/parlowen-fetch-models');
  t.ok(t.shown('home-models'), 'the way to install them');
  t.ok(!t.shown('models-reason'), 'no check result for a user who has not started');
  t.ok(t.text('home-models').includes('ネットワーク') && t.text('home-models').includes('約 2 GB'), 'network and size said');
  await t.textIs('models-pin-command', '/home/u/.local/bin/parlowen-fetch-models --pin');
  // The start again is named as the terminal finds it, like the fetch command.
  await t.textIs('models-start-command', '/home/u/.local/bin/parlowen');
  t.ok(t.shown('models-start-command'), 'the command to start again shown');
  await t.textIs('models-folder', '/home/u/.local/lib/parlowen/current/resources/models');
  // By hand: which archive, which folder, which files.
  const rows = [...t.byId('models-files').tBodies[0].rows].map((row) => [...row.cells].map((cell) => (
    [...cell.querySelectorAll('code')].map((code) => code.textContent).join(' '))));
  t.eq(rows, [
    ['https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17.tar.bz2'],
    ['asr', 'model.int8.onnx tokens.txt'],
    ['https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-zipformer-ja-reazonspeech-2024-08-01.tar.bz2'],
    ['asr-reazonspeech',
      'encoder-epoch-99-avg-1.int8.onnx decoder-epoch-99-avg-1.int8.onnx joiner-epoch-99-avg-1.int8.onnx tokens.txt'],
  ], 'the files to put in place');
  // The guide holds the hotkey steps back until the models are there.
  t.ok(t.shown('guide-models') && !t.shown('guide-steps'), 'the guide starts with the models');
  t.ok(!t.shown('home-hotkey-line') && !t.shown('home-paused'), 'no hotkey shown that does nothing yet');

  t.click(document.querySelector('.tab[data-tab="settings"]'));
  await t.textIs('settings-hotkey-state', '音声モデルが入っていないため、使えません（入れ方はホームにあります）');
  t.ok(t.byId('settings-paused').disabled, 'no pause without a hotkey');
  t.answers.suspend_hotkey = () => Promise.reject('unavailable');
  t.click('hotkey-change');
  await t.textIs('hotkey-message',
    '音声モデルが入っていないため、今はホットキーを変えられません。ホームの手順で音声モデルを入れてください');
}, {
  before(t) {
    t.core.startupOk = false;
    t.core.home.firstRun = true;
    t.core.settings.hotkeyActive = false;
    t.answers.speech_models_help = () => installedNowhere({ file: 'models.sha256', text: 'models.sha256 が見つかりません' });
  },
});

// Whether the `length` characters of node's text from `at` lie on one line.
function onOneLine(node, at, length) {
  const range = document.createRange();
  const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
  let offset = 0;
  let started = false;
  for (let text = walker.nextNode(); text; text = walker.nextNode()) {
    if (!started && at < offset + text.data.length) { range.setStart(text, at - offset); started = true; }
    if (started && at + length <= offset + text.data.length) { range.setEnd(text, at + length - offset); break; }
    offset += text.data.length;
  }
  const tops = [...range.getClientRects()].filter((r) => r.width > 0).map((r) => r.top);
  return Math.max(...tops) - Math.min(...tops) < 4;
}

pageTest('the way to put the models in place by hand keeps its words and names whole', async (t) => {
  await t.waitFor('the files', () => t.byId('models-files').tBodies[0].rows.length > 0);
  t.byId('home-models').querySelector('details').open = true;
  await t.settle();
  // The download addresses break, if at all, after a slash, never inside a name, and stay in the card.
  const card = t.byId('home-models').closest('.card').getBoundingClientRect();
  const addresses = [...t.byId('models-files').querySelectorAll('code')].filter((c) => c.textContent.startsWith('https://'));
  t.eq(addresses.length, 2, 'two addresses');
  for (const code of addresses) {
    let at = 0;
    for (const name of code.textContent.split('/')) {
      t.ok(name === '' || onOneLine(code, at, name.length), `"${name}" of ${code.textContent} is on one line`);
      at += name.length + 1;
    }
    t.ok(code.getBoundingClientRect().right <= card.right, `${code.textContent} stays inside the card`);
  }
  // The Japanese lines break between words, however wide the window.
  const how = [...t.byId('home-models').querySelectorAll('p')].find((p) => p.textContent.includes('取り出して'));
  for (let width = 320; width <= 760; width += 20) {
    t.byId('home-models').style.setProperty('width', `${width}px`);
    for (const word of ['アーカイブ', 'それぞれ', 'フォルダー', 'ファイル', '取り出して']) {
      t.ok(onOneLine(how, how.textContent.indexOf(word), word.length), `「${word}」 is on one line at ${width} px`);
    }
  }
}, {
  before(t) {
    t.core.startupOk = false;
    t.answers.speech_models_help = () => installedNowhere(null);
  },
});

// The texts of the paragraphs and commands the models' way shows, in order.
function modelsWords(t) {
  return [...t.byId('models-steps').children].map((p) => p.textContent);
}

// Files put in place without their table, then (a second start checked them
// again and told the page) one of them damaged: each time the check's own
// reason, and the commands that put it right.
pageTest('models placed without their table, then damaged, say why and how to fix each', async (t) => {
  await t.textIs('home-status', '音声モデルの記録が要ります');
  await t.textIs('models-reason-text', 'models.sha256 が見つかりません');
  t.ok(t.shown('models-reason'), 'the reason shown');
  let words = modelsWords(t);
  t.eq(words[1], 'parlowen-fetch-models --pin', 'first the command that records them');
  t.eq(words[3], 'parlowen-fetch-models', 'or the download');
  await t.textIs('models-start-command', 'parlowen');

  const damaged = 'models/asr/tokens.txt の SHA256 が一致しません（期待 aa / 実際 bb）';
  t.answers.speech_models_help = () => ({
    fetchCommand: 'parlowen-fetch-models', startCommand: 'parlowen', modelsFolder: '/m', recorded: true, placed: true,
    problem: { file: 'models/asr/tokens.txt', text: damaged },
  });
  t.emit('home-updated', null);
  await t.textIs('models-reason-text', damaged);
  await t.textIs('home-status', '音声モデルを読み込めませんでした');
  t.ok(t.text('home-status-hint').includes('models/asr/tokens.txt'), 'the file named');
  words = modelsWords(t);
  t.eq([words[1], words[3]], ['parlowen-fetch-models', 'parlowen-fetch-models --pin'], 'download again, or place and record');
  t.ok(words[0].includes('models/asr/tokens.txt') && words[2].includes('models/asr/tokens.txt'), 'both ways name the file');
  t.eq(t.byId('models-command').textContent, 'parlowen-fetch-models', 'the download command');
}, {
  before(t) {
    t.core.startupOk = false;
    t.answers.speech_models_help = () => ({
      fetchCommand: 'parlowen-fetch-models', startCommand: 'parlowen', modelsFolder: '/m', recorded: false, placed: true,
      problem: { file: 'models.sha256', text: 'models.sha256 が見つかりません' },
    });
  },
});

pageTest('the page asks for a canonical form itself, and each dictionary message stays until the next action', async (t) => {
  t.click(document.querySelector('.tab[data-tab="dictionary"]'));
  await t.waitFor('the empty state', () => t.shown('dictionary-empty'));
  t.ok(!t.byId('entry-canonical').required, 'no browser bubble');
  let mark = t.mark();
  t.click('entry-save');
  await t.textIs('entry-message', '正式表記を入れてください');
  t.eq(document.activeElement, t.byId('entry-canonical'), 'the field to fill has the focus');
  t.eq(t.count('find_dictionary_duplicate', mark), 0, 'nothing sent');

  t.type('entry-canonical', '二重テス');
  t.click('entry-save');
  await t.textIs('entry-message', '「二重テス」を加えました');
  // Another action's message replaces it.
  t.answers.dialog_open = () => '/tmp/a.csv';
  t.answers.import_dictionary_csv = () => ({
    added: 2, skippedDuplicate: 0, skippedInvalid: 0, duplicateLines: [], invalidLines: [],
  });
  mark = t.mark();
  t.click('csv-import');
  await t.textIs('csv-message', '2 件を追加しました');
  t.eq(t.text('entry-message'), '', 'the add message went with the next action');
  // The summary is in view, above the list, however long the list grows.
  const list = t.byId('dictionary-list').getBoundingClientRect();
  const summary = t.byId('csv-message').getBoundingClientRect();
  t.ok(summary.bottom <= list.top + 1, 'the CSV card sits above the list');
  t.ok(summary.top >= 0 && summary.bottom <= window.innerHeight, 'the summary is on screen');
  await t.settle();
  t.eq(t.text('csv-message'), '2 件を追加しました', 'the reload keeps it');
});

pageTest('settings: a key without Ctrl or Alt says why, the model offers only what applies', async (t) => {
  t.click(document.querySelector('.tab[data-tab="settings"]'));
  await t.called('get_settings');
  const mark = t.mark();
  t.click('hotkey-change');
  await t.waitFor('listening', () => t.shown('hotkey-capture'));
  t.key({ key: 'A', code: 'KeyA', shiftKey: true });
  await t.textIs('hotkey-message', 'Shift+A は使えません。Ctrl か Alt と一緒に押してください');
  t.eq(t.count('set_hotkey', mark), 0, 'not sent');
  t.ok(t.shown('hotkey-capture'), 'still listening');
  t.key({ key: 'Escape', code: 'Escape' });

  // No model yet: nothing to delete; the download says its size.
  await t.waitFor('the download button', () => t.shown('llm-download'));
  t.ok(!t.shown('llm-delete'), 'no delete without a model');
  t.ok(t.text('llm-download').includes('約 1.1 GB'), t.text('llm-download'));
  t.answers.download_llm_model = () => Promise.reject('network');
  t.click('llm-download');
  await t.textIs('llm-message',
    '通信できませんでした。ネットワークにつながっているか確かめて、もう一度「モデルを取得」を押してください（取得できた分の続きから始めます）');

  t.answers.open_microphone_settings = () => Promise.reject('open');
  t.click('microphone-system');
  await t.waitFor('the microphone hint', () => t.text('microphone-message').startsWith('マイクの設定を開くアプリが見つかりません'));
});

// The page's top edge below the sticky tab bar.
function belowTabs() {
  return document.querySelector('nav.tabs').getBoundingClientRect().bottom;
}

pageTest('editing an entry far down the list shows the whole form below the tab bar', async (t) => {
  t.core.dictionary = Array.from({ length: 40 }, (_, i) => dictionaryEntry(i + 1, `言葉${i + 1}`, `ことば${i + 1}`));
  t.click(document.querySelector('.tab[data-tab="dictionary"]'));
  await t.waitFor('the entries', () => t.byId('dictionary-list').children.length === 40);
  const last = t.byId('dictionary-list').lastElementChild;
  last.scrollIntoView({ block: 'end' });
  t.click(t.button(last, '編集'));
  await t.waitFor('the form filled', () => t.byId('entry-canonical').value === '言葉40');
  await t.settle();
  const field = t.byId('entry-canonical');
  t.eq(document.activeElement, field, 'the canonical form has the focus');
  const top = belowTabs();
  const title = t.byId('entry-form-title').getBoundingClientRect();
  const box = field.getBoundingClientRect();
  t.ok(title.top >= top, `the form's heading (${title.top}) is not under the tab bar (${top})`);
  // The screen's top row above the form stays in view too: its heading, the search and the count.
  for (const id of ['dictionary-query', 'dictionary-count']) {
    const row = t.byId(id).getBoundingClientRect();
    t.ok(row.top >= top, `#${id} (${row.top}) is not under the tab bar (${top})`);
  }
  t.ok(box.top >= top && box.bottom <= window.innerHeight, `the field (${box.top}–${box.bottom}) is in view`);
  t.eq(document.elementFromPoint(box.left + 4, box.top + 2), field, 'nothing covers the field');
});

pageTest('the registered words start on the first screen at the default size; the count leads to them', async (t) => {
  t.core.missed = [
    { beforeForm: 'はし', afterForm: '橋', beforeText: 'はし', afterText: '橋' },
    { beforeForm: 'かみ', afterForm: '紙', beforeText: 'かみ', afterText: '紙' },
  ];
  t.core.dictionary = Array.from({ length: 40 }, (_, i) => dictionaryEntry(i + 1, `言葉${i + 1}`, `ことば${i + 1}`));
  t.click(document.querySelector('.tab[data-tab="dictionary"]'));
  await t.waitFor('the entries', () => t.byId('dictionary-list').children.length === 40);
  await t.waitFor('the candidates', () => t.byId('missed-list').children.length === 2);
  // The main window opens 640 px high.
  const first = t.byId('dictionary-list').children[0].getBoundingClientRect();
  t.ok(first.bottom <= 640, `the first word ends at ${first.bottom} px, within the first 640`);

  const count = t.byId('dictionary-count');
  t.eq(count.textContent, '40 / 40 件');
  window.scrollTo(0, 0);
  count.click();
  await t.waitFor('the list scrolled to', () => window.scrollY > 0);
  const heading = t.byId('dictionary-words').getBoundingClientRect();
  t.ok(heading.top >= belowTabs() && heading.top <= belowTabs() + 40,
    `the list's heading (${heading.top}) right below the tab bar (${belowTabs()})`);
});

pageTest('a card keeps no room for a message or level bars it does not show', async (t) => {
  for (const tab of ['home', 'dictionary', 'settings']) {
    t.click(document.querySelector(`.tab[data-tab="${tab}"]`));
    await t.settle();
    let measured = 0;
    for (const node of t.byId(`tab-${tab}`).querySelectorAll('.message, .message-lines, .warnings')) {
      if (node.textContent !== '' || !t.shown(node.id)) continue;
      t.eq(node.getBoundingClientRect().height, 0, `#${node.id}`);
      measured += 1;
    }
    t.ok(measured > 0, `the ${tab} tab shows empty message lines to measure`);
  }
  t.eq(t.byId('microphone-levels').getBoundingClientRect().height, 0, 'no bars before a test');
  t.answers.test_microphone = () => ({ levels: [0.5, 1], silent: false });
  t.click('microphone-test');
  await t.waitFor('the bars', () => t.byId('microphone-levels').getBoundingClientRect().height > 0);
});

pageTest('AI clean-up can be switched on only with its model, and says so', async (t) => {
  t.core.settings.llmFormattingEnabled = true; // left on, but the model is gone
  t.click(document.querySelector('.tab[data-tab="settings"]'));
  await t.waitFor('the download button', () => t.shown('llm-download'));
  const box = t.byId('llm-formatting');
  t.ok(box.disabled && !box.checked, 'greyed out and off, as in the tray');
  t.ok(t.shown('llm-formatting-why'), 'the reason is shown');
  await t.textIs('llm-formatting-why', 'モデルを取得すると使えます');

  t.core.settings.llmModelReady = true;
  t.emit('settings-changed', null);
  await t.waitFor('the switch usable', () => !box.disabled && box.checked);
  t.ok(!t.shown('llm-formatting-why'), 'no reason once the model is there');
});
