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
