// The received-data view's text for saving: a snapshot of its store, encoded chunk by chunk.
#pragma once

#include "SavedText.h"
#include "TextStore.h"

#include <memory>

namespace kdr740::view {

std::unique_ptr<SavedText> savedText(TextSnapshot snapshot);

} // namespace kdr740::view
