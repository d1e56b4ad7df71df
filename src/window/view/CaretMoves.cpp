/*
 * Finds where the caret goes from a text position: one character or one word either way, or the
 * span of the word around it. Word moves sort each UTF-16 unit into space, word or other and walk
 * over runs of one kind. The walks stop after kWordReach units, so a run without end costs a
 * bounded amount of work.
 */
#include "CaretMoves.h"

#include <QChar>

#include <algorithm>

namespace kdr740::view {

namespace {

constexpr qint64 kWordReach = 4096;

enum class Kind { Space, Word, Other };

Kind kindOf(char16_t c) {
    const QChar q(c);
    if (q.isSpace())
        return Kind::Space;
    // Half of a surrogate pair cannot be classified alone, so both halves count as word characters
    // and fall into the same run.
    if (q.isLetterOrNumber() || c == u'_' || q.isSurrogate())
        return Kind::Word;
    return Kind::Other;
}

} // namespace

qint64 nextCharacter(const TextStore &text, qint64 position) {
    if (position >= text.size())
        return text.size();
    if (QChar::isHighSurrogate(text.at(position)) && position + 1 < text.size() &&
        QChar::isLowSurrogate(text.at(position + 1)))
        return position + 2;
    return position + 1;
}

qint64 previousCharacter(const TextStore &text, qint64 position) {
    if (position <= 0)
        return 0;
    if (position >= 2 && QChar::isLowSurrogate(text.at(position - 1)) &&
        QChar::isHighSurrogate(text.at(position - 2)))
        return position - 2;
    return position - 1;
}

// Leaves the run under the position, then skips the space after it, line breaks included: in "ab
// cd", 0 goes to 4.
qint64 nextWord(const TextStore &text, qint64 position) {
    const qint64 limit = std::min(text.size(), position + kWordReach);
    if (position >= limit)
        return limit;
    const Kind start = kindOf(text.at(position));
    qint64 p = position;
    while (p < limit && start != Kind::Space && kindOf(text.at(p)) == start)
        ++p;
    while (p < limit && kindOf(text.at(p)) == Kind::Space)
        ++p;
    return p;
}

// Works in the opposite order, space first and then the run before it: in "ab  cd", 4 goes to 0.
qint64 previousWord(const TextStore &text, qint64 position) {
    const qint64 limit = std::max<qint64>(0, position - kWordReach);
    qint64 p = position;
    while (p > limit && kindOf(text.at(p - 1)) == Kind::Space)
        --p;
    if (p == limit)
        return p;
    const Kind kind = kindOf(text.at(p - 1));
    while (p > limit && kindOf(text.at(p - 1)) == kind)
        --p;
    return p;
}

std::pair<qint64, qint64> wordAround(const TextStore &text, qint64 position) {
    if (text.isEmpty())
        return {0, 0};
    // The end of the text has no character under it, so it takes the last one.
    position = std::clamp<qint64>(position, 0, text.size() - 1);
    const Kind kind = kindOf(text.at(position));
    if (kind == Kind::Space || text.at(position) == u'\n')
        return {position, nextCharacter(text, position)};
    qint64 from = position;
    qint64 to = position;
    while (from > 0 && position - from < kWordReach && kindOf(text.at(from - 1)) == kind)
        --from;
    while (to < text.size() && to - position < kWordReach && kindOf(text.at(to)) == kind)
        ++to;
    return {from, to};
}

} // namespace kdr740::view
