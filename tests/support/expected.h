#pragma once
// Assertions on std::expected that print the error's Japanese text on failure.
// `display_text(error)` is found by argument-dependent lookup.

#include <gtest/gtest.h>

#define ASSERT_OK(expr)                                                         \
  do {                                                                          \
    const auto& r_ = (expr);                                                    \
    ASSERT_TRUE(r_.has_value()) << "error: " << display_text(r_.error());       \
  } while (false)

#define EXPECT_OK(expr)                                                         \
  do {                                                                          \
    const auto& r_ = (expr);                                                    \
    EXPECT_TRUE(r_.has_value()) << "error: " << display_text(r_.error());       \
  } while (false)

#define EXPECT_ERROR(expr, want)                                                \
  do {                                                                          \
    const auto& r_ = (expr);                                                    \
    if (r_.has_value()) {                                                       \
      ADD_FAILURE() << "expected an error, got a value";                        \
    } else {                                                                    \
      EXPECT_EQ(r_.error(), (want)) << "got: " << display_text(r_.error());     \
    }                                                                           \
  } while (false)
