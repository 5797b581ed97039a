#pragma once
// The field reader over the accessibility bus (AT-SPI 2, spoken over a
// private D-Bus connection): finds the application of the target window by
// its _NET_WM_PID, takes the deepest focused accessible of the application's
// active window, and reads text through the Text interface. Included by
// factories.h.

#include <expected>
#include <memory>

#include "field_reader/field_reader.h"

namespace parlowen::platform_linux {

// A reader for one thread at a time; readers on several threads do not
// share a connection. Fails with FieldReaderError::Unavailable
// when $DISPLAY or the accessibility bus cannot be reached. Applications show
// up only when they serve AT-SPI (GTK does by itself; Qt needs
// QT_ACCESSIBILITY=1, Chromium and Electron their accessibility switch).
[[nodiscard]] std::expected<std::unique_ptr<field_reader::FieldReader>, field_reader::FieldReaderError>
make_atspi_field_reader();

}  // namespace parlowen::platform_linux
