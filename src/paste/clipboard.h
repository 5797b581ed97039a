#pragma once
// The clipboard format by format: copying what the clipboard holds into a
// ClipboardSnapshot, and writing a list of formats back (a snapshot, or the
// dictated text) with the markers that keep the program's own text out of
// clipboard histories.
//
// The platform reads and writes single formats behind two seams,
// ClipboardFormatReader and ClipboardWriter; everything here is the portable
// logic over them: the filter, the byte budget, the counting, the error
// collection and the "leave nothing half-written" rule.
//
// Threads: everything runs on the calling thread (the one that pastes);
// nothing here keeps state between calls.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::paste {

// A clipboard format identifier: a Windows clipboard format number, or on X11
// the atom of a selection target.
using ClipboardFormat = std::uint32_t;

// How a platform labels a format's bytes beyond the format itself. On X11 it
// is the property type and item size the owner answered with (a "TEXT" target
// may come as UTF8_STRING, 8-bit); serving the same label back makes the
// restored clipboard byte-for-byte what it was. `type` 0 means "the format".
struct ClipboardDataLabel {
  std::uint32_t type = 0;
  std::uint8_t item_bits = 8;
  friend bool operator==(const ClipboardDataLabel&, const ClipboardDataLabel&) = default;
};

// One saved format: its bytes, its identifier, and its label.
struct ClipboardEntry {
  std::vector<std::uint8_t> bytes;
  ClipboardFormat format = 0;
  ClipboardDataLabel label;
  friend bool operator==(const ClipboardEntry&, const ClipboardEntry&) = default;
};

// The result of snapshot_clipboard. `skipped` counts every format not saved
// (filtered, empty or failed); `failed` those that could not be copied (no
// size, over the budget, read failed), so failed <= skipped.
struct ClipboardSnapshot {
  std::vector<ClipboardEntry> entries;  // in the order the formats were given
  std::size_t saved = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;
  std::uint64_t total_bytes = 0;
};

// All saved formats together may take at most this many bytes (128 MiB).
inline constexpr std::uint64_t kSnapshotBudget = 134'217'728;

// What snapshot_clipboard does with a format.
enum class FormatHandling {
  Skip,                // not read; counts as skipped, not failed
  Copy,                // copied as plain bytes
  CopyEnhancedMetafile,  // copied through the enhanced-metafile calls (Windows)
};

// The platform's reader of single formats. The caller has opened the
// clipboard for reading (ClipboardSource::list_formats) and reads on the
// same thread.
class ClipboardFormatReader {
 public:
  virtual ~ClipboardFormatReader() = default;
  // The size in bytes of `format`'s data; nullopt when it cannot be had.
  [[nodiscard]] virtual std::optional<std::uint64_t> clipboard_format_size(ClipboardFormat format,
                                                                          bool enhanced_metafile) = 0;
  // Exactly `size` bytes of `format`'s data with their label; nullopt when the
  // data cannot be read or is no longer `size` bytes long.
  struct Data {
    std::vector<std::uint8_t> bytes;
    ClipboardDataLabel label;
  };
  [[nodiscard]] virtual std::optional<Data> read_clipboard_format(ClipboardFormat format, bool enhanced_metafile,
                                                                 std::uint64_t size) = 0;
  // Which formats this platform copies. Windows skips the GDI-object,
  // owner-display and private formats (windows_format_handling); X11 skips
  // the selection-protocol targets.
  [[nodiscard]] virtual FormatHandling format_handling(ClipboardFormat format) = 0;
};

// The Windows filter: CF_BITMAP, CF_METAFILEPICT, CF_PALETTE, CF_OWNERDISPLAY,
// CF_DSPBITMAP, CF_DSPMETAFILEPICT, CF_DSPENHMETAFILE and 0x0200..0x03FF are
// skipped; CF_ENHMETAFILE is copied as a metafile; everything else as bytes.
[[nodiscard]] FormatHandling windows_format_handling(ClipboardFormat format);

// Copies every format of `formats`, in order, through `reader`: filter, size,
// budget (kSnapshotBudget), read. A format that cannot be copied is counted,
// never fatal by itself; the snapshot fails only when nothing was saved and
// at least one format failed, with
// "クリップボードの形式を 1 つも写せませんでした（写せなかった形式 {failed}・飛ばした形式 {skipped}）".
// An empty list, or one of only skipped or empty formats, gives an empty
// snapshot.
[[nodiscard]] std::expected<ClipboardSnapshot, std::string> snapshot_clipboard(std::span<const ClipboardFormat> formats,
                                                                              ClipboardFormatReader& reader);

// The two markers that keep clipboard content out of the clipboard history
// and out of the cloud clipboard. A platform may have no counterpart for one.
enum class ClipboardMarker { ExcludeFromHistory, ExcludeFromCloud };
// "CanIncludeInClipboardHistory" / "CanUploadToCloudClipboard": the names the
// error texts use.
[[nodiscard]] std::string_view marker_name(ClipboardMarker marker);

// The platform's writer of the whole clipboard. write_clipboard calls open(),
// then empty(), set_format() per entry, marker_entries() and set_format() per
// marker, and close() on every path after a successful open(); all on one
// thread and without waiting in between.
class ClipboardWriter {
 public:
  virtual ~ClipboardWriter() = default;
  // Opens the clipboard for writing; the error text is returned unchanged.
  [[nodiscard]] virtual std::expected<void, std::string> open() = 0;
  // Removes every format and makes this program the clipboard's owner.
  [[nodiscard]] virtual bool empty() = 0;
  // Puts one format on the clipboard; an error text when it cannot.
  [[nodiscard]] virtual std::expected<void, std::string> set_format(const ClipboardEntry& entry) = 0;
  // The entries that carry `marker` on this platform (none when the
  // platform has no counterpart); nullopt when the marker's format cannot be
  // registered.
  [[nodiscard]] virtual std::optional<std::vector<ClipboardEntry>> marker_entries(ClipboardMarker marker) = 0;
  // Closes the clipboard; other programs may read it again.
  virtual void close() = 0;
};

// Replaces the clipboard's content with `entries`, then adds the history
// marker when `mark_history` and the cloud marker when `mark_cloud`. A failing
// entry or marker does not stop the others; their texts are joined with "、"
// and returned as the error. Then, when `keep_partial` is false, the clipboard
// is emptied again so that no partial content stays; when true, what was
// written stays. Fails before writing anything with open()'s text, or with
// "クリップボードを空にできません".
[[nodiscard]] std::expected<void, std::string> write_clipboard(ClipboardWriter& writer,
                                                             std::span<const ClipboardEntry> entries,
                                                             bool mark_history, bool mark_cloud, bool keep_partial);

}  // namespace parlowen::paste
