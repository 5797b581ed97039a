// The pill overlay (index.html?view=pill) driven as a user would, over the
// stand-in core of harness.js. Each test gets a freshly loaded page.

const ROWS = ['recording', 'processing', 'notice', 'prompt', 'registered'];

function onlyRowShown(t, row) {
  for (const other of ROWS) t.eq(t.shown(`pill-${other}`), other === row, `row ${other}`);
}

pageTest('recording: time, level bars and the stop button', async (t) => {
  t.ok(!t.shown('main-view'), 'the pill shows no main window');
  onlyRowShown(t, null);
  t.emit('pill-state', { kind: 'recording', recordingId: 12, startedAtMs: Date.now() - 65000, limitMs: 300000 });
  onlyRowShown(t, 'recording');
  await t.textIs('pill-elapsed', '1:05 / 5:00');
  t.emit('pill-level', { recordingId: 12, level: 1 });
  t.emit('pill-level', { recordingId: 99, level: 1 });  // another recording's level
  const bars = [...t.byId('pill-levels').children].map((b) => b.style.height);
  t.eq(bars.length, 16, 'bar count');
  t.eq(bars.filter((h) => h === '32px').length, 1, 'one loud bar');

  t.click('pill-stop');
  t.eq(await t.called('stop_recording'), { recordingId: 12 });
  t.ok(t.byId('pill-stop').disabled, 'one stop per press');
});

pageTest('processing, notices and registrations show their texts', async (t) => {
  t.emit('pill-state', { kind: 'processing' });
  onlyRowShown(t, 'processing');
  t.emit('pill-state', { kind: 'notice', reason: 'register-failed' });
  onlyRowShown(t, 'notice');
  await t.textIs('pill-notice-text', '辞書に登録できませんでした');
  await t.textIs('pill-notice-hint', '「辞書」の「登録候補」から後で登録できます');
  t.emit('pill-state', { kind: 'registered', before: 'はし', after: '橋' });
  onlyRowShown(t, 'registered');
  await t.textIs('pill-registered-text', '辞書に登録しました');
  await t.textIs('pill-registered-after', '橋');
  t.emit('pill-state', { kind: 'registered-disabled', before: 'はし', after: '橋' });
  await t.textIs('pill-registered-text', '無効の辞書項目に加えました');
  t.emit('pill-state', { kind: 'hidden' });
  onlyRowShown(t, null);
});

pageTest('a prompt is answered once, by register or by dismiss', async (t) => {
  t.emit('pill-state', { kind: 'prompt', promptId: 7, before: 'はし', after: '橋' });
  onlyRowShown(t, 'prompt');
  await t.textIs('pill-before', 'はし');
  await t.textIs('pill-after', '橋');
  t.click('pill-register');
  t.eq(await t.called('prompt_register'), { promptId: 7 });
  t.ok(t.byId('pill-register').disabled && t.byId('pill-dismiss').disabled, 'answered once');

  t.emit('pill-state', { kind: 'prompt', promptId: 8, before: 'かみ', after: '紙' });
  t.click('pill-dismiss');
  t.eq(await t.called('prompt_dismiss'), { promptId: 8 });
  t.eq(t.count('prompt_register'), 1, 'no register for the dismissed prompt');
});

pageTest('a prompt that appears under a still pointer is held while it is read', async (t) => {
  // The pointer came onto the pill while it showed something else and has
  // not moved since: the prompt row never sees the pointer enter.
  t.emit('pill-state', { kind: 'processing' });
  t.pointer('mouseover', t.byId('pill-processing'));
  t.emit('pill-state', { kind: 'prompt', promptId: 3, before: 'あめ', after: '雨' });
  t.eq(await t.called('prompt_hover'), { promptId: 3, inside: true });

  // Leaving the window lets the prompt's time run again; coming back holds it.
  t.pointer('mouseout', t.byId('pill-prompt'), null);
  t.eq(await t.called('prompt_hover', { n: 2 }), { promptId: 3, inside: false });
  t.pointer('mouseover', t.byId('pill-after'));
  t.eq(await t.called('prompt_hover', { n: 3 }), { promptId: 3, inside: true });
  t.pointer('mousemove', t.byId('pill-after'));
  await t.settle();
  t.eq(t.count('prompt_hover'), 3, 'moving inside says nothing new');

  // Once hidden, the pill is under no pointer until one enters it again.
  t.emit('pill-state', { kind: 'hidden' });
  t.emit('pill-state', { kind: 'prompt', promptId: 4, before: 'かさ', after: '傘' });
  await t.settle();
  t.eq(t.count('prompt_hover'), 3, 'no hover for a prompt shown after the pill was hidden');
  t.pointer('mouseover', t.byId('pill-prompt'));
  t.eq(await t.called('prompt_hover', { n: 4 }), { promptId: 4, inside: true });
});
