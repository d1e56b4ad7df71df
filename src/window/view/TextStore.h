// The text of the received-data view: chunks that grow at the end, one byte per character
// while every character of a chunk is Latin-1 (always so for received data), two bytes only in
// chunks that hold other characters the operator typed or pasted.
#pragma once

#include "ChunkMemory.h"

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace kdr740::view {

// A stretch of consecutive characters inside one chunk: exactly one of latin1/utf16 is set.
struct TextRun {
    qint64 start = 0;
    qsizetype length = 0;
    const std::uint8_t *latin1 = nullptr;
    const char16_t *utf16 = nullptr;

    char16_t at(qsizetype i) const { return latin1 ? char16_t(latin1[i]) : utf16[i]; }
};

// The characters of one chunk.
struct ChunkText {
    using Latin1 = std::vector<std::uint8_t, ChunkAllocator<std::uint8_t>>;

    bool wide = false;
    Latin1 latin1;
    std::vector<char16_t> utf16;

    qsizetype size() const { return qsizetype(wide ? utf16.size() : latin1.size()); }
    TextRun run(qint64 start, qsizetype offset, qsizetype length) const {
        TextRun r{start, length, nullptr, nullptr};
        if (wide)
            r.utf16 = utf16.data() + offset;
        else
            r.latin1 = latin1.data() + offset;
        return r;
    }
};

// The text as it was when taken. It shares the store's chunks, so taking one copies no text;
// a shared chunk never changes again (the store copies it before its next change), so any
// thread may read a snapshot while the store goes on changing. Take and drop snapshots on the
// store's thread.
class TextSnapshot {
public:
    qint64 size() const { return size_; }

    // Calls f(const TextRun &) for each chunk in order; stops early when f returns false.
    template <typename F> void forEachRun(F &&f) const {
        qint64 start = 0;
        for (const auto &chunk : chunks_) {
            if (!f(static_cast<const TextRun &>(chunk->run(start, 0, chunk->size()))))
                return;
            start += chunk->size();
        }
    }

private:
    friend class TextStore;
    std::vector<std::shared_ptr<const ChunkText>> chunks_;
    qint64 size_ = 0;
};

class TextStore {
public:
    // Appended text fills chunks of this many characters; edits may grow one to twice that.
    static constexpr qsizetype kChunkChars = 64 * 1024;
    static_assert(std::size_t(kChunkChars) == chunk_memory::kPieceBytes,
                  "an appended chunk fills one piece of chunk memory");

    qint64 size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    char16_t at(qint64 position) const;

    void append(QStringView text);
    void append(QLatin1StringView text);
    void insert(qint64 position, QStringView text);
    void remove(qint64 position, qint64 count);
    void clear();

    QString text(qint64 from, qint64 to) const;
    QString text() const { return text(0, size_); }
    TextSnapshot snapshot() const;

    // Calls f(const TextRun &) for the runs covering [from, to), in order; stops early when f
    // returns false.
    template <typename F> void forEachRun(qint64 from, qint64 to, F &&f) const {
        if (from >= to)
            return;
        for (std::size_t i = chunkAt(from); i < chunks_.size() && from < to; ++i) {
            const Chunk &c = chunks_[i];
            const qsizetype offset = qsizetype(from - c.start);
            const qsizetype n = qsizetype(std::min<qint64>(c.size() - offset, to - from));
            if (!f(static_cast<const TextRun &>(c.text->run(from, offset, n))))
                return;
            from += n;
        }
    }

private:
    struct Chunk {
        qint64 start = 0;
        std::shared_ptr<ChunkText> text;
        qsizetype size() const { return text->size(); }
    };

    std::size_t chunkAt(qint64 position) const;
    // The chunk's characters, ready to change: copied first while a snapshot shares them.
    ChunkText &own(Chunk &chunk);
    void widen(ChunkText &text);
    void splitIfLarge(std::size_t index);
    void renumberFrom(std::size_t index);
    Chunk &newChunk(bool wide);

    std::vector<Chunk> chunks_;
    qint64 size_ = 0;
};

// True when every character of `text` is Latin-1.
bool isLatin1(QStringView text);

} // namespace kdr740::view
