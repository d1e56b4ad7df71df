// Caret steps over the view's text that never split a surrogate pair.
#pragma once

#include "TextStore.h"

namespace kdr740::view {

qint64 nextCharacter(const TextStore &text, qint64 position);
qint64 previousCharacter(const TextStore &text, qint64 position);

// Start of the next word / of this or the previous word, as Ctrl+Right/Left move.
qint64 nextWord(const TextStore &text, qint64 position);
qint64 previousWord(const TextStore &text, qint64 position);

// The word (or run of other non-space characters) around `position`, for double-click.
// Looks at most a few thousand characters either way: an endless word is cut there.
std::pair<qint64, qint64> wordAround(const TextStore &text, qint64 position);

} // namespace kdr740::view
