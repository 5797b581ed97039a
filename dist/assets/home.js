// The home screen's view state, built from the home snapshot (get_home), the
// start-up status and, when known, the settings view. Pure.
import { dateTimeText, entryText } from './format.js';
import { modelsView } from './speech_models.js';
import { outcomeText } from './texts.js';

const MODES = {
  toggle: '押して開始、もう一度押して終了',
  hold: '押している間だけ録音',
};

const INSTALL_REASONS = { download: 'ダウンロード', verify: '検証', install: 'インストール' };

// The update line and whether the install button is offered.
export function updateView(update) {
  const version = update?.version ?? '';
  switch (update?.kind) {
    case 'checking': return { text: '更新を確認しています…', canInstall: false };
    case 'up-to-date': return { text: '最新の版です', canInstall: false };
    case 'check-failed': return { text: '更新を確認できませんでした', canInstall: false };
    case 'available': return { text: `新しい版 ${version} があります`, canInstall: true };
    case 'installing': return { text: `${version} に更新しています…`, canInstall: false };
    case 'install-failed': {
      const step = INSTALL_REASONS[update.reason] ?? '';
      return { text: `${version} への更新に失敗しました（${step}）`, canInstall: true };
    }
    default: return { text: '', canInstall: false };
  }
}

// status.kind: 'missing' | 'unrecorded' | 'broken' (the speech models, by
// modelsView) | 'recording' | 'preparing' | 'paused' | 'ready'.
function statusOf(home, modelsOk, models) {
  if (modelsOk === false) {
    const { state, status } = modelsView(models);
    return { kind: state, ...status };
  }
  if (home.recording) return { kind: 'recording', text: '録音中', hint: 'ホットキーでもう一度押すと終わります' };
  if (home.preparing) return { kind: 'preparing', text: '準備中', hint: '音声認識を読み込んでいます' };
  if (home.hotkeyPaused) return { kind: 'paused', text: '一時停止中', hint: 'ホットキーを押しても録音しません' };
  return { kind: 'ready', text: '待機中', hint: 'ホットキーを押すと録音を始めます' };
}

function warningsOf(home) {
  const warnings = [];
  if (home.settingsUnsaved) {
    warnings.push({ id: 'settings', text: '設定ファイルを読めなかったため、既定の設定で動いています。変更は保存されません' });
  }
  if (home.historyUnsaved) {
    warnings.push({ id: 'history', text: '履歴のファイルを開けなかったため、履歴はこの間だけ残ります' });
  }
  if (home.microphoneUnavailable) {
    warnings.push({ id: 'microphone', text: '前回の録音でマイクを使えませんでした。マイクの設定を確かめてください' });
  }
  if (home.llmSuspended) {
    warnings.push({ id: 'llm-suspended', text: 'AI 整形のサーバーが止まったため、今はルールだけで整形しています' });
  }
  if (home.llmFailing) {
    warnings.push({ id: 'llm-failing', text: 'AI 整形が続けて失敗しています。ルールで整形した文を使っています' });
  }
  return warnings;
}

// The language-model line: from the settings view when it is known.
export function llmView(home, settings) {
  if (!home.formattingEnabled) return { text: '整形: 使わない' };
  if (!settings) return { text: '整形: ルール' };
  if (!settings.llmAvailable || !settings.llmFormattingEnabled) return { text: '整形: ルール' };
  if (!settings.llmModelReady) return { text: '整形: ルール（AI 整形のモデルが未取得）' };
  if (home.llmSuspended || home.llmFailing) return { text: '整形: ルール（AI 整形が使えません）' };
  return { text: '整形: ルール + AI 整形' };
}

// `models`: the answer of speech_models_help, once known, while the models
// are not in use.
export function homeView(home, { modelsOk = null, models = null, settings = null } = {}) {
  const latest = home.latest
    ? {
      id: home.latest.id,
      text: entryText(home.latest),
      time: dateTimeText(home.latest.createdAtMs),
      outcome: outcomeText(home.latest.outcome),
    }
    : null;
  return {
    firstRun: Boolean(home.firstRun),
    status: statusOf(home, modelsOk, models),
    hotkey: home.hotkey,
    mode: MODES[home.hotkeyMode] ?? '',
    paused: Boolean(home.hotkeyPaused),
    warnings: warningsOf(home),
    update: updateView(home.update),
    llm: llmView(home, settings),
    dictionary: home.dictionaryEnabled ? '辞書: 使う' : '辞書: 使わない',
    latest,
    canRepaste: Boolean(home.canRepaste) && latest !== null,
  };
}
