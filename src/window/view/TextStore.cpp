/*
 * Keeps a long text as a list of chunks, so an edit rewrites the chunks it touches and not the
 * whole text. Positions are found by binary search over the chunks' start offsets, which therefore
 * must be in order and without gaps after a change: appends set them as chunks are made, inserts
 * and removals renumber from the first chunk touched. Snapshots share chunks by pointer, so
 * character changes go through own(), which copies a shared chunk first.
 */
#include "TextStore.h"

#include <algorithm>

namespace kdr740::view {

// The result exceeds 0xFF exactly when some unit has a bit set above the low eight. Empty text
// counts as Latin-1.
bool isLatin1(QStringView text) {
    // Or-ing every unit first lets the compiler vectorise the common all-Latin-1 case.
    char16_t all = 0;
    for (const QChar c : text)
        all |= c.unicode();
    return all <= 0xFF;
}

namespace {

// Keeps just the low byte of each unit, so the caller must know the text is Latin-1.
void appendNarrowed(ChunkText::Latin1 &out, const QChar *from, qsizetype count) {
    const std::size_t old = out.size();
    out.resize(old + std::size_t(count));
    std::uint8_t *to = out.data() + old;
    for (qsizetype i = 0; i < count; ++i)
        to[i] = std::uint8_t(from[i].unicode());
}

} // namespace

// Finds the first chunk starting after the position and steps back one. With starts 0, 65536 and
// 131072, position 65536 gives index 1. A position past the end gives the last chunk, and an empty
// store gives 0, which is then no valid index.
std::size_t TextStore::chunkAt(qint64 position) const {
    const auto after = std::upper_bound(chunks_.begin(), chunks_.end(), position,
                                        [](qint64 p, const Chunk &c) { return p < c.start; });
    return after == chunks_.begin() ? 0 : std::size_t(after - chunks_.begin() - 1);
}

// The position must lie in [0, size()); it is not checked here.
char16_t TextStore::at(qint64 position) const {
    const Chunk &c = chunks_[chunkAt(position)];
    const std::size_t offset = std::size_t(position - c.start);
    return c.text->wide ? c.text->utf16[offset] : char16_t(c.text->latin1[offset]);
}

// Copying the pointers raises their use counts, which is how own() learns that a chunk is shared.
TextSnapshot TextStore::snapshot() const {
    TextSnapshot taken;
    taken.chunks_.reserve(chunks_.size());
    for (const Chunk &c : chunks_)
        taken.chunks_.push_back(c.text);
    taken.size_ = size_;
    return taken;
}

// Call this before changing characters, not after. The copy replaces the pointer in this store
// alone, so a snapshot keeps the old characters. Copying a vector does not carry over its spare
// capacity, hence the new reserve.
ChunkText &TextStore::own(Chunk &chunk) {
    if (chunk.text.use_count() > 1) {
        auto copy = std::make_shared<ChunkText>(*chunk.text);
        // The last chunk keeps its room for appends.
        if (&chunk == &chunks_.back()) {
            if (copy->wide)
                copy->utf16.reserve(kChunkChars);
            else
                copy->latin1.reserve(kChunkChars);
        }
        chunk.text = std::move(copy);
    }
    return *chunk.text;
}

// The start is the current size, so this serves only the end of the text and needs size_ up to
// date. Growing chunks_ can move its elements, so earlier Chunk references are invalid afterwards.
TextStore::Chunk &TextStore::newChunk(bool wide) {
    Chunk &c = chunks_.emplace_back();
    c.start = size_;
    c.text = std::make_shared<ChunkText>();
    c.text->wide = wide;
    // Exactly one chunk's worth, so appending never reallocates nor overallocates.
    if (wide)
        c.text->utf16.reserve(kChunkChars);
    else
        c.text->latin1.reserve(kChunkChars);
    return c;
}

void TextStore::append(QStringView text) {
    const bool wide = !isLatin1(text);
    const QChar *from = text.data();
    qsizetype left = text.size();
    while (left > 0) {
        Chunk *last = chunks_.empty() ? nullptr : &chunks_.back();
        if (!last || last->text->wide != wide || last->size() >= kChunkChars)
            last = &newChunk(wide);
        // At least 1, because a last chunk that is already full was replaced above.
        qsizetype n = std::min(left, kChunkChars - last->size());
        // A surrogate pair stays in one chunk, so a run never ends halfway through one.
        if (wide && n < left && from[n - 1].isHighSurrogate()) {
            // With room for 10 units and a high surrogate tenth, 9 go in; the next turn has room
            // for 1, finds the high surrogate first and opens a new chunk for the pair.
            if (n == 1) {
                newChunk(true);
                continue;
            }
            --n;
        }
        ChunkText &into = own(*last);
        if (wide)
            into.utf16.insert(into.utf16.end(), reinterpret_cast<const char16_t *>(from),
                              reinterpret_cast<const char16_t *>(from) + n);
        else
            appendNarrowed(into.latin1, from, n);
        // Updated on each turn because newChunk takes its start from size_.
        size_ += n;
        from += n;
        left -= n;
    }
}

void TextStore::append(QLatin1StringView text) {
    const auto *from = reinterpret_cast<const std::uint8_t *>(text.data());
    qsizetype left = text.size();
    while (left > 0) {
        Chunk *last = chunks_.empty() ? nullptr : &chunks_.back();
        if (!last || last->text->wide || last->size() >= kChunkChars)
            last = &newChunk(false);
        const qsizetype n = std::min(left, kChunkChars - last->size());
        ChunkText &into = own(*last);
        into.latin1.insert(into.latin1.end(), from, from + n);
        size_ += n;
        from += n;
        left -= n;
    }
}

// Latin-1 codes equal their UTF-16 units, so the length and the offsets into the chunk stay the
// same.
void TextStore::widen(ChunkText &text) {
    text.utf16.assign(text.latin1.begin(), text.latin1.end());
    text.latin1 = {};
    text.wide = true;
}

void TextStore::insert(qint64 position, QStringView text) {
    if (text.isEmpty())
        return;
    if (position >= size_) {
        append(text);
        return;
    }
    const std::size_t index = chunkAt(position);
    Chunk &c = chunks_[index];
    const std::size_t offset = std::size_t(position - c.start);
    ChunkText &into = own(c);
    if (!into.wide && !isLatin1(text))
        widen(into);
    if (into.wide) {
        const auto *units = reinterpret_cast<const char16_t *>(text.data());
        into.utf16.insert(into.utf16.begin() + std::ptrdiff_t(offset), units, units + text.size());
    } else {
        ChunkText::Latin1 narrow;
        appendNarrowed(narrow, text.data(), text.size());
        into.latin1.insert(into.latin1.begin() + std::ptrdiff_t(offset), narrow.begin(),
                           narrow.end());
    }
    size_ += text.size();
    // The split comes before the renumbering because the new tail chunk has no proper start until
    // then. It may also move the elements of chunks_, so c must not be used from here on.
    splitIfLarge(index);
    renumberFrom(index);
}

void TextStore::splitIfLarge(std::size_t index) {
    if (chunks_[index].size() <= 2 * kChunkChars)
        return;
    Chunk tail;
    tail.text = std::make_shared<ChunkText>();
    ChunkText &head = own(chunks_[index]);
    ChunkText &rest = *tail.text;
    rest.wide = head.wide;
    std::size_t half = std::size_t(head.size() / 2);
    // A cut right after a high surrogate moves one unit on, keeping the pair in the head.
    if (head.wide && QChar::isHighSurrogate(head.utf16[half - 1]))
        ++half;
    if (head.wide) {
        rest.utf16.assign(head.utf16.begin() + std::ptrdiff_t(half), head.utf16.end());
        head.utf16.resize(half);
        head.utf16.shrink_to_fit();
    } else {
        rest.latin1.assign(head.latin1.begin() + std::ptrdiff_t(half), head.latin1.end());
        head.latin1.resize(half);
        head.latin1.shrink_to_fit();
    }
    chunks_.insert(chunks_.begin() + std::ptrdiff_t(index) + 1, std::move(tail));
}

// Relies on the chunks before the index being right. An index equal to the chunk count changes
// nothing.
void TextStore::renumberFrom(std::size_t index) {
    qint64 start = index == 0 ? 0 : chunks_[index - 1].start + chunks_[index - 1].size();
    for (std::size_t i = index; i < chunks_.size(); ++i) {
        chunks_[i].start = start;
        start += chunks_[i].size();
    }
}

// Takes a slice from each chunk in reach. With three chunks of 65536, removing 70000 at 65000
// takes 536 from the first, the whole second and 3928 from the third, which then starts at 65000.
void TextStore::remove(qint64 position, qint64 count) {
    count = std::min(count, size_ - position);
    if (position < 0 || count <= 0)
        return;
    const std::size_t first = chunkAt(position);
    std::size_t i = first;
    qint64 left = count;
    while (left > 0) {
        Chunk &c = chunks_[i];
        // Past the first chunk the difference is negative, so the cut begins at 0. Starts keep
        // their old values until the loop is over.
        const qint64 offset = std::max<qint64>(0, position - c.start);
        const qint64 n = std::min<qint64>(left, c.size() - offset);
        if (offset == 0 && n == c.size()) {
            // Wholly gone: dropped below, not copied first.
            c.text = std::make_shared<ChunkText>();
        } else {
            ChunkText &from = own(c);
            if (from.wide)
                from.utf16.erase(from.utf16.begin() + offset, from.utf16.begin() + offset + n);
            else
                from.latin1.erase(from.latin1.begin() + offset, from.latin1.begin() + offset + n);
        }
        left -= n;
        ++i;
    }
    chunks_.erase(std::remove_if(chunks_.begin() + std::ptrdiff_t(first),
                                 chunks_.begin() + std::ptrdiff_t(i),
                                 [](const Chunk &c) { return c.size() == 0; }),
                  chunks_.begin() + std::ptrdiff_t(i));
    size_ -= count;
    renumberFrom(std::min(first, chunks_.size()));
}

// Snapshots still hold their own pointers, so their text survives this.
void TextStore::clear() {
    chunks_ = {};
    size_ = 0;
}

QString TextStore::text(qint64 from, qint64 to) const {
    // Bounds outside the text are pulled in, and a `to` before `from` gives an empty string.
    from = std::clamp<qint64>(from, 0, size_);
    to = std::clamp<qint64>(to, from, size_);
    QString out;
    out.resize(qsizetype(to - from));
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    forEachRun(from, to, [&](const TextRun &run) {
        if (run.latin1)
            std::copy(run.latin1, run.latin1 + run.length, dst);
        else
            std::copy(run.utf16, run.utf16 + run.length, dst);
        dst += run.length;
        return true;
    });
    return out;
}

} // namespace kdr740::view
