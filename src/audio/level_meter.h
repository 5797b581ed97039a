#pragma once
// The two watchers that run beside a recording: the level meter, which every
// 160 ms turns the newest samples into a 0..1 level for the pill, and the
// microphone watchdog, which reports a microphone that silently stopped
// delivering (no growth for 2 s, or 5 s while nothing has arrived at all).
//
// Threads: each function is a thread body that loops until its stop flag is
// set (checked after every sleep); sleeps go through `clock`, so tests run
// them on a FakeClock without waiting. Each takes only the buffer's lock,
// briefly, once per period.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/recording_store.h"
#include "audio/recording_writer.h"
#include "common/clock.h"

namespace parlowen::audio {

// (min(max(peak/32768 − 0.005, 0) × 8, 1))^0.7: peaks up to 163 show as 0,
// 4260 and more as 1.
[[nodiscard]] float level_from_peak(std::uint32_t peak);

// Emits the event "pill-level" {recordingId, level}; failures are the
// emitter's to swallow.
using LevelEmitter = std::function<void(std::uint64_t recording_id, float level)>;

// Every 160 ms: the peak of the last min(n, 2560) samples, as a level, to
// `emit`. Ends at the first wake-up with `stop` set.
void level_meter_thread(const LevelEmitter& emit, std::shared_ptr<RecordingStore> buffer,
                        std::shared_ptr<std::atomic<bool>> stop, std::uint64_t recording_id, Clock& clock);

// Every 100 ms reads the sample count; when it has not grown for 5 whole
// seconds (nothing recorded yet) or 2 whole seconds (afterwards), tells the
// target's listener microphone_lost once and ends. A full buffer and a
// shrinking one are not checked. Ends silently when `stop` is set.
void microphone_watchdog_thread(std::shared_ptr<std::atomic<bool>> stop,
                                std::shared_ptr<RecordingStore> buffer, CaptureTarget target,
                                Clock& clock);

}  // namespace parlowen::audio
