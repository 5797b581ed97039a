// XCB helpers: connecting, atoms, 32-bit properties and the keyboard map.
#include "platform/linux/xcb_util.h"

#include <algorithm>
#include <span>

namespace parlowen::platform_linux {

std::optional<XcbDisplay> connect_display() {
  int screen_number = 0;
  XcbConnection c{xcb_connect(nullptr, &screen_number)};
  if (!c || xcb_connection_has_error(c.get())) return std::nullopt;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return std::nullopt;
  const xcb_window_t root = it.data->root;
  return XcbDisplay{std::move(c), root};
}

xcb_atom_t intern_atom(xcb_connection_t* c, std::string_view name) {
  const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
  XcbPtr<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(c, cookie, nullptr)};
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::optional<std::vector<std::uint32_t>> get_property32(xcb_connection_t* c, xcb_window_t window,
                                                         xcb_atom_t property) {
  if (window == XCB_NONE || property == XCB_ATOM_NONE) return std::nullopt;
  const auto cookie = xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
  xcb_generic_error_t* raw_error = nullptr;
  XcbPtr<xcb_get_property_reply_t> reply{xcb_get_property_reply(c, cookie, &raw_error)};
  XcbPtr<xcb_generic_error_t> error{raw_error};
  if (!reply || error || reply->type == XCB_NONE || reply->format != 32) return std::nullopt;
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::vector<std::uint32_t>(data, data + count);
}

KeyboardMap KeyboardMap::load(xcb_connection_t* c) {
  KeyboardMap map;
  const xcb_setup_t* setup = xcb_get_setup(c);
  map.min_keycode_ = setup->min_keycode;
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  XcbPtr<xcb_get_keyboard_mapping_reply_t> keys{
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr)};
  if (keys) {
    map.per_keycode_ = keys->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keys.get());
    map.keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(keys.get()));
  }
  XcbPtr<xcb_get_modifier_mapping_reply_t> mods{
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr)};
  if (mods) {
    map.per_modifier_ = mods->keycodes_per_modifier;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
    map.modifier_keycodes_.assign(codes, codes + xcb_get_modifier_mapping_keycodes_length(mods.get()));
  }
  return map;
}

std::vector<xcb_keycode_t> KeyboardMap::keycodes(xcb_keysym_t keysym) const {
  std::vector<xcb_keycode_t> out;
  if (per_keycode_ == 0) return out;
  for (std::size_t i = 0; i < keysyms_.size(); ++i) {
    if (keysyms_[i] != keysym) continue;
    const auto code = static_cast<xcb_keycode_t>(min_keycode_ + i / per_keycode_);
    if (out.empty() || out.back() != code) out.push_back(code);
  }
  return out;
}

std::uint16_t KeyboardMap::modifier_mask(xcb_keysym_t keysym) const {
  const std::vector<xcb_keycode_t> codes = keycodes(keysym);
  for (std::size_t row = 0; row < 8 && per_modifier_ > 0; ++row) {
    const std::span<const xcb_keycode_t> keys(modifier_keycodes_.data() + row * per_modifier_, per_modifier_);
    for (xcb_keycode_t k : keys)
      if (k != 0 && std::ranges::find(codes, k) != codes.end()) return static_cast<std::uint16_t>(1u << row);
  }
  return 0;
}

}  // namespace parlowen::platform_linux
