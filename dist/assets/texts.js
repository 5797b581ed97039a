// Japanese texts of the page: messages for the core's error codes, notice
// reasons and labels. Lookups fall back to a generic text, so an unknown
// code never shows up empty.

export const NOTICES = {
  'target-changed': ['入力先が変わったので貼りませんでした', 'ホームの「もう一度貼る」で元の窓へ貼れます'],
  'modifiers-pressed': ['キーが押されたままだったので貼りませんでした', 'キーを離してから、ホームで貼り直せます'],
  'recorder-unavailable': ['マイクを使えません', 'マイクのつなぎ方と設定を確かめてください'],
  'recognition-failed': ['音声を認識できませんでした', 'もう一度話してみてください'],
  'paste-failed': ['貼り付けに失敗しました', 'ホームで貼り直せます'],
  'no-speech': ['声が聞き取れませんでした', 'マイクに近づいて話してください'],
  escaped: ['取り消しました', 'Esc で取り消しました'],
  preparing: ['準備中です', '音声認識の準備が終わるまでお待ちください'],
  'original-window-gone': ['元の窓が見つかりません', '文は「履歴」に残っています'],
  'register-failed': ['辞書に登録できませんでした', '「辞書」の「登録候補」から後で登録できます'],
  updating: ['更新の準備中です', '更新が終わるまで録音できません'],
  'microphone-lost': ['マイクが切れました', 'そこまでの文を貼りました'],
  'microphone-lost-held': ['マイクが切れました', '文は貼らずに履歴に残しました'],
  'microphone-lost-no-text': ['マイクが切れました', '声は聞き取れませんでした'],
};

export function noticeText(reason) {
  return NOTICES[reason] ?? ['お知らせ', ''];
}

const HOTKEY_ERRORS = {
  'modifier-only': '修飾キーのほかに、もう一つキーを押してください',
  'needs-modifier': 'Ctrl か Alt と一緒に押してください',
  unsupported: 'この組み合わせは使えません',
  reserved: 'よく使うショートカットなので使えません',
  conflict: 'ほかのアプリが使っているので登録できません',
  settings: '設定を保存できませんでした。元のホットキーに戻しました',
  unavailable: '今はホットキーを変えられません',
  recording: '録音中は一時停止できません',
};

const LLM_ERRORS = {
  unavailable: 'AI 整形の設定を読めていないため、使えません',
  network: '通信できませんでした。ネットワークにつながっているか確かめて、もう一度「モデルを取得」を押してください（取得できた分の続きから始めます）',
  status: 'サーバーがエラーを返しました',
  storage: 'ファイルを書き込めませんでした',
  hash: '取得したファイルの検証に失敗しました',
  size: '思ったより大きなデータが届きました',
  space: '保存先の空き容量が足りません',
  busy: 'ほかの取得が進んでいます',
  cancelled: '取得を中止しました',
  settings: '設定を保存できませんでした',
};

const DICTIONARY_ERRORS = {
  invalid: '正式表記を入れてください',
  'not-found': 'この項目は見つかりません。一覧を読み直しました',
  not_found: 'この候補はもうありません。一覧を読み直しました',
  unreadable: '別表記を読めないので編集できません',
  dictionary: '辞書を操作できませんでした',
  history: '履歴を操作できませんでした',
};

const UPDATE_ERRORS = {
  unavailable: '今は更新できません',
  gone: '新しい版は見つかりませんでした',
  download: '更新をダウンロードできませんでした',
  verify: '更新ファイルの検証に失敗しました',
  install: '更新を始められませんでした',
};

const MICROPHONE_ERRORS = {
  busy: '録音中か、ほかのテスト中です',
  'no-device': 'マイクが見つかりません',
  open: 'マイクを開けませんでした',
  settings: '設定を保存できませんでした',
};

// The model delete shares the download's codes; these read differently there.
const LLM_DELETE_ERRORS = {
  ...LLM_ERRORS,
  busy: 'モデルの取得中は削除できません',
  storage: 'モデルのファイルを消せませんでした',
};

const COMMON_ERRORS = {
  settings: '設定を保存できませんでした',
  autostart: '設定は保存しましたが、ログイン時の起動を切り替えられませんでした',
  invalid: 'この値は使えません',
  history: '履歴を操作できませんでした',
  internal: '操作を終えられませんでした',
};

const GROUPS = {
  hotkey: HOTKEY_ERRORS,
  llm: LLM_ERRORS,
  'llm-delete': LLM_DELETE_ERRORS,
  dictionary: DICTIONARY_ERRORS,
  update: UPDATE_ERRORS,
  microphone: MICROPHONE_ERRORS,
  common: COMMON_ERRORS,
};

// The message for a failed call. `error` is what the call rejected with: a
// short code from the core, or some other value from the shell.
export function errorText(group, error) {
  const code = typeof error === 'string' ? error : '';
  const table = GROUPS[group] ?? COMMON_ERRORS;
  return table[code] ?? COMMON_ERRORS[code] ?? '操作に失敗しました';
}

const CSV_FAILURES = {
  'not-utf8': 'UTF-8 の CSV ではありません',
  'unknown-header': 'CSV の見出し行を読めません',
  file: 'ファイルを読み書きできませんでした',
  'too-large': 'CSV が大きすぎます（10 MiB まで）',
  link: 'シンボリックリンクには書き出せません。リンク先のファイルを選んでください',
};

export function csvFailureText(failure) {
  if (failure && typeof failure === 'object') {
    if (failure.kind === 'store') {
      return `辞書に書き込めませんでした（${failure.added ?? 0} 件は追加済み）`;
    }
    if (CSV_FAILURES[failure.kind]) return CSV_FAILURES[failure.kind];
  }
  return '操作に失敗しました';
}

export const OUTCOMES = {
  saved: '保存のみ',
  pasted: '貼り付け済み',
  'held-target-changed': '入力先が変わったため未貼り付け',
  'held-modifiers-pressed': 'キーが押されていたため未貼り付け',
  'held-paste-failed': '貼り付けに失敗',
  'held-escape': '取り消し',
  'no-speech': '音声なし',
};

export function outcomeText(outcome) {
  if (outcome === null || outcome === undefined) return '処理中';
  return OUTCOMES[outcome] ?? '';
}

export const REPASTE = {
  pasted: '元の窓へ貼り直しました',
  'window-gone': '元の窓が見つからないので貼り直せませんでした',
  failed: '貼り直せませんでした',
  'not-accepted': '録音中か処理中なので、貼り直せません',
};
