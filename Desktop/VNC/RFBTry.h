#pragma once

// Early return for the std::expected results of the RFB client's own steps (RFBClient.cpp and
// RFBMessageLoop.cpp); not for use in headers others include.

#include <expected>
#include <utility>

// Propagates the error of an expected value; otherwise yields its value.
#define RFB_TRY(var, expr)                                       \
  auto var##Result = (expr);                                     \
  if (!var##Result) return std::unexpected(var##Result.error()); \
  auto var = std::move(*var##Result)
// Propagates the error of an expected value; its value, if any, is dropped.
#define RFB_CHECK(expr)                                                           \
  do {                                                                            \
    if (auto checked = (expr); !checked) return std::unexpected(checked.error()); \
  } while (false)
