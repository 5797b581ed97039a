// The speech-model files that come from archives, for a user who puts them
// in place by hand: each archive, where it is downloaded from, the folder of
// the resource folder's models/ its files go to, and the files taken out of
// its top folder (named like the archive). The README's speech-model table
// and scripts/fetch-models name the same files; a page test holds them to
// this list.
export const MODEL_ARCHIVE_URL = 'https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models';

export const MODEL_ARCHIVES = [
  {
    archive: 'sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17',
    folder: 'asr',
    files: ['model.int8.onnx', 'tokens.txt'],
  },
  {
    archive: 'sherpa-onnx-zipformer-ja-reazonspeech-2024-08-01',
    folder: 'asr-reazonspeech',
    files: [
      'encoder-epoch-99-avg-1.int8.onnx', 'decoder-epoch-99-avg-1.int8.onnx', 'joiner-epoch-99-avg-1.int8.onnx',
      'tokens.txt',
    ],
  },
];

// Where an archive is downloaded from.
export function archiveUrl(archive) {
  return `${MODEL_ARCHIVE_URL}/${archive}.tar.bz2`;
}

// The digest table beside the models; the check stops at it when it is
// missing or unreadable.
const TABLE_FILE = 'models.sha256';

const FETCH_SIZE = 'ダウンロードは約 2 GB です';

// What the home screen says while the speech models are not in use, from the
// answer of speech_models_help (null while it is not known). `state`:
// 'missing' (nothing put in place yet), 'unrecorded' (files put in place
// without their table) or 'broken' (a recorded file fails its check);
// `reason`: the check's own text, shown for the last two; `steps`: the
// paragraphs before the by-hand way, each a text or a command to type.
export function modelsView(help) {
  const problem = help?.problem ?? null;
  const fetch = help?.fetchCommand ?? 'parlowen-fetch-models';
  const pin = `${fetch} --pin`;
  let state = help?.recorded ? 'broken' : 'missing';
  if (problem?.file === TABLE_FILE) state = help?.placed ? 'unrecorded' : 'missing';
  else if (problem) state = 'broken';
  const file = problem && problem.file !== TABLE_FILE ? problem.file : null;
  switch (state) {
    case 'unrecorded':
      return {
        state,
        status: { text: '音声モデルの記録が要ります', hint: '置いたモデルのファイルは、その記録を作ると使えるようになります' },
        reason: problem.text,
        steps: [
          { text: '置いたファイルの記録を作るには、端末で次のコマンドを実行します。' },
          { command: pin },
          {
            text: 'ファイルをまだ置き終えていないときは、下の「ファイルを手で置く場合」のとおりに置いてから実行します。'
              + `ネットワークから取得して入れるなら、代わりに次のコマンドを実行します。${FETCH_SIZE}。`,
          },
          { command: fetch, fetch: true },
        ],
      };
    case 'broken':
      return {
        state,
        status: {
          text: '音声モデルを読み込めませんでした',
          hint: file ? `${file} を使えません。入れ直し方は次のとおりです`
            : '入れたモデルのファイルが、記録と合いません。入れ直し方は次のとおりです',
        },
        reason: problem?.text ?? null,
        steps: [
          {
            text: `${file ?? 'モデルのファイル'} を入れ直すには、次のどちらかを行います。`
              + `ネットワークから取得し直すなら、端末で次のコマンドを実行します。${FETCH_SIZE}。`,
          },
          { command: fetch, fetch: true },
          { text: `手で置くなら、${file ?? 'そのファイル'} を正しいファイルに置き換えてから、次のコマンドで記録を作り直します。` },
          { command: pin },
        ],
      };
    default:
      return {
        state: 'missing',
        status: { text: '音声モデルがまだ入っていません', hint: '音声モデルを入れると、ホットキーで文字入力を始められます。入れ方は次のとおりです' },
        reason: null,
        steps: [
          {
            text: '音声モデル（約 400 MB）はパルロウェンに含まれていないため、一度だけ取得します。'
              + `ネットワークにつながった状態で、端末で次のコマンドを実行してください。${FETCH_SIZE}。`,
          },
          { command: fetch, fetch: true },
        ],
      };
  }
}
