#pragma once

#include <QString>

#include <optional>

namespace corvane::PaletteSearch {

// How well a typed query matches one text of the catalogue (a site's name or host): a
// case-insensitive, in-order subsequence match, greedy (each query character at its first occurrence
// after the previous one). Points for a match of the first character, for runs, for characters after
// a separator ("-", "_", ".", "/", space), for an early first match and for a short text. Absent when
// the text does not hold the query as a subsequence; 0 for an empty query. Characters are
// user-perceived characters compared by their canonical forms.
std::optional<int> score(const QString& text, const QString& query);

}  // namespace corvane::PaletteSearch
