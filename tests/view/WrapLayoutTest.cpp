// The view's text store and its wrapping, against simple models: whatever the order of appends
// and edits, the text equals a QString given the same edits, and the rows equal those of a
// fresh layout of the final text.
#include "WrapLayout.h"
#include "GlyphWidths.h"
#include "QtPrinters.h"
#include "TextStore.h"

#include <QApplication>

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <random>

using namespace kdr740::view;

namespace {

std::vector<int> rowLengths(const WrapLayout &layout) {
    std::vector<int> lengths;
    for (qint64 r = 0; r < layout.rows().count(); ++r)
        lengths.push_back(layout.rows().length(r));
    return lengths;
}

// Mostly received-looking text, with spaces and line breaks; now and then typed Japanese, a
// character outside the BMP or half of one, so chunks switch between one and two bytes per
// character.
QString randomPiece(std::mt19937 &rng, int maxLength) {
    static const QString wide = QStringLiteral("日本語テキスト😀𝄞");
    QString piece;
    const int length = int(rng() % unsigned(maxLength)) + 1;
    const bool typed = rng() % 8 == 0;
    while (piece.size() < length) {
        const unsigned pick = rng() % 40;
        if (typed && pick < 10) {
            const qsizetype at = rng() % wide.size();
            piece +=
                QChar::isLowSurrogate(wide[at].unicode()) ? wide.mid(at - 1, 2) : wide.mid(at, 1);
        } else if (pick < 3) {
            piece += u'\n';
        } else if (pick < 8) {
            piece += u' ';
        } else {
            piece += QChar(u'0' + char16_t(rng() % 75));
        }
    }
    return piece;
}

// Never between the halves of a pair: the view's caret never stands there.
qint64 randomBoundary(std::mt19937 &rng, const QString &text) {
    qint64 at = qint64(rng() % unsigned(text.size() + 1));
    if (at > 0 && at < text.size() && QChar::isLowSurrogate(text[at].unicode()))
        --at;
    return at;
}

GlyphWidths &appWidths() {
    static GlyphWidths widths(QApplication::font());
    return widths;
}

// The rows of `text` laid out fresh in `pixels`. Received text is stored one byte per
// character and laid out in stretches; `wide` stores it two bytes per character, as with a
// character beyond Latin-1 before it, which is laid out one character at a time.
std::vector<int> rowsOf(const QString &text, int pixels, bool wide = false) {
    TextStore store;
    store.append(wide ? QStringLiteral("日\n") + text : text);
    WrapLayout layout;
    layout.setWidths(&appWidths());
    layout.setWidth(pixels);
    layout.update(store);
    std::vector<int> rows = rowLengths(layout);
    if (wide) {
        EXPECT_EQ(rows.front(), 2);
        rows.erase(rows.begin());
    }
    return rows;
}

// One random append, insert or removal, done to both.
void randomEdit(std::mt19937 &rng, TextStore &store, QString &model) {
    const unsigned op = rng() % 6;
    if (op < 3 || model.isEmpty()) {
        const QString piece = randomPiece(rng, 4000);
        store.append(piece);
        model += piece;
    } else if (op < 5) {
        const qint64 at = randomBoundary(rng, model);
        const QString piece = randomPiece(rng, 300);
        store.insert(at, piece);
        model.insert(at, piece);
    } else {
        const qint64 from = randomBoundary(rng, model);
        qint64 to = std::min<qint64>(model.size(), from + rng() % 3000);
        if (to < model.size() && QChar::isLowSurrogate(model[to].unicode()))
            ++to;
        store.remove(from, to - from);
        model.remove(from, to - from);
    }
}

QString textOf(const TextSnapshot &snapshot) {
    QString text;
    snapshot.forEachRun([&](const TextRun &run) {
        for (qsizetype i = 0; i < run.length; ++i)
            text += QChar(run.at(i));
        return true;
    });
    return text;
}

} // namespace

TEST(TextStoreTest, FollowsAStringThroughAppendsInsertsAndRemovals) {
    std::mt19937 rng(7);
    TextStore store;
    QString model;
    for (int step = 0; step < 600; ++step) {
        randomEdit(rng, store, model);
        ASSERT_EQ(store.size(), model.size()) << step;
        if (step % 50 == 0 || step == 599) {
            ASSERT_EQ(store.text(), model) << step;
            const qint64 from = randomBoundary(rng, model);
            EXPECT_EQ(store.text(from, from + 100), model.mid(from, 100)) << step;
        }
    }
    EXPECT_GT(model.size(), 4 * TextStore::kChunkChars) << "too short to cross chunks";
}

// A snapshot shares the store's chunks; whatever the store does after, both keep their text.
TEST(TextStoreTest, SnapshotsKeepTheirTextWhileTheStoreChanges) {
    std::mt19937 rng(11);
    TextStore store;
    QString model;
    std::vector<std::pair<TextSnapshot, QString>> taken;
    for (int step = 0; step < 400; ++step) {
        if (step % 40 == 0) {
            taken.emplace_back(store.snapshot(), model);
            EXPECT_EQ(taken.back().first.size(), model.size());
        }
        if (step == 200) {
            store.clear();
            model.clear();
        }
        randomEdit(rng, store, model);
    }
    EXPECT_EQ(store.text(), model);
    for (std::size_t i = 0; i < taken.size(); ++i)
        EXPECT_EQ(textOf(taken[i].first), taken[i].second) << "snapshot " << i;
    EXPECT_GT(taken[5].second.size(), 2 * TextStore::kChunkChars) << "too short to share";
}

// Appended chunks live in shared slabs: they go back when the last store or snapshot holding
// them lets go, and no two chunks overlap.
TEST(TextStoreTest, HandsItsChunkMemoryBackWhenNothingHoldsIt) {
    const std::size_t before = chunk_memory::slabCount();
    {
        TextStore store;
        const QByteArray block(TextStore::kChunkChars / 4 + 3, 'a');
        QString model;
        for (int i = 0; i < 200; ++i) {
            const QByteArray piece = QByteArray(block).fill(char('a' + i % 26));
            store.append(QLatin1StringView(piece));
            model += QLatin1StringView(piece);
        }
        const TextSnapshot kept = store.snapshot();
        store.clear();
        store.append(QLatin1StringView("after"));
        EXPECT_GT(chunk_memory::slabCount(), before);
        EXPECT_EQ(textOf(kept), model);
        EXPECT_EQ(store.text(), QStringLiteral("after"));
    }
    EXPECT_EQ(chunk_memory::slabCount(), before);
}

TEST(TextStoreTest, KeepsSurrogatePairsWithinOneRun) {
    TextStore store;
    store.append(QString(TextStore::kChunkChars - 1, u'x'));
    QString pairs;
    for (int i = 0; i < 3 * TextStore::kChunkChars / 2; ++i)
        pairs += QStringLiteral("😀");
    store.append(pairs);
    store.insert(TextStore::kChunkChars + 1, pairs); // grows a chunk until it splits
    bool split = false;
    store.forEachRun(0, store.size(), [&](const TextRun &run) {
        split = split || (run.utf16 && QChar::isHighSurrogate(run.utf16[run.length - 1]));
        return true;
    });
    EXPECT_FALSE(split);
    EXPECT_EQ(store.text().mid(TextStore::kChunkChars - 1), pairs.left(2) + pairs + pairs.mid(2));
}

TEST(WrapLayoutTest, BreaksAfterTheLastSpaceThatFitsOrInsideALongWord) {
    GlyphWidths &widths = appWidths();
    const int digit = widths.latin1('0');
    const int space = widths.latin1(' ');
    // Room for exactly "000 000", not one digit more; a digit is wider than a space.
    ASSERT_GT(digit - space, GlyphWidths::kUnit);
    const int pixels = (6 * digit + space + GlyphWidths::kUnit - 1) / GlyphWidths::kUnit;
    struct Case {
        QString text;
        std::vector<int> rows;
    } cases[] = {
        {"", {0}},
        {"000", {3}},
        {"000 000 000", {8, 3}},
        {"000 000\n", {8, 0}},
        {"0000000000000000", {6, 6, 4}},
        {"000 0000000000000", {4, 6, 6, 1}},
        {"0\n\n0", {2, 1, 1}},
        // Spaces may run past the edge; the next word starts the next row.
        {"000 000      0", {13, 1}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rowsOf(c.text, pixels), c.rows) << c.text.toStdString();
}

// A row the glyphs fill exactly, to the last 1/64 pixel, still fits, whether its text is laid
// out in stretches or one character at a time.
TEST(WrapLayoutTest, ARowTheGlyphsFillExactlyStillFits) {
    const int digit = appWidths().latin1('0');
    const int perRow = std::lcm(8, GlyphWidths::kUnit / std::gcd(digit, GlyphWidths::kUnit));
    ASSERT_EQ(perRow * digit % GlyphWidths::kUnit, 0);
    const int exact = perRow * digit / GlyphWidths::kUnit;
    const struct {
        QString text;
        std::vector<int> rows;
    } cases[] = {
        {QString(perRow, u'0'), {perRow}},
        {QString(perRow + 1, u'0'), {perRow, 1}},
        {QString(2 * perRow, u'0'), {perRow, perRow}},
        {QString(perRow, u'0') + u' ' + u'0', {perRow + 1, 1}},
    };
    for (const bool wide : {false, true})
        for (const auto &c : cases)
            EXPECT_EQ(rowsOf(c.text, exact, wide), c.rows)
                << c.text.size() << (wide ? " wide" : " Latin-1") << " characters in " << exact
                << " px";
}

// Received text is stored one byte per character and laid out in stretches; text with a
// character beyond Latin-1 is stored two bytes per character and laid out one character at a
// time. Both must cut the same rows, including a row that only the length cap ends.
TEST(WrapLayoutTest, LatinOneTextBreaksAsWideTextDoes) {
    std::mt19937 rng(5);
    QString text;
    while (text.size() < 300000) {
        const unsigned pick = rng() % 100;
        if (pick == 0)
            text += QString(70000 + int(rng() % 1000), rng() % 2 ? u' ' : u'W');
        else if (pick < 5)
            text += u'\n';
        else if (pick < 15)
            text += u' ';
        else if (pick < 17)
            text += u'\t';
        else
            text += QChar(char16_t(rng() % 2 ? u'!' + rng() % 94 : rng() % 256));
    }
    for (const int pixels : {1, 30, 117, 400, 1000000}) {
        const std::vector<int> wide = rowsOf(text, pixels, true);
        const std::vector<int> narrow = rowsOf(text, pixels);
        EXPECT_EQ(narrow, wide) << pixels << " px";
        if (pixels == 1000000) {
            EXPECT_EQ(*std::max_element(narrow.begin(), narrow.end()), RowIndex::kMaxLength - 1);
        }
    }
}

TEST(WrapLayoutTest, AppendsEditsAndWidthChangesGiveTheRowsOfAFreshLayout) {
    std::mt19937 rng(11);
    for (const int pixels : {30, 117, 400}) {
        TextStore store;
        QString model;
        WrapLayout layout;
        layout.setWidths(&appWidths());
        layout.setWidth(pixels);
        layout.clear();
        for (int step = 0; step < 400; ++step) {
            const unsigned op = rng() % 8;
            if (op < 4 || model.isEmpty()) {
                const QString piece = randomPiece(rng, op == 0 ? 3000 : 40);
                store.append(piece);
                model += piece;
                if (rng() % 2)
                    layout.update(store); // else several appends wait for one update
            } else if (op < 7) {
                layout.update(store);
                const qint64 at = randomBoundary(rng, model);
                qint64 removed = std::min<qint64>(model.size() - at, rng() % 3 ? 0 : rng() % 200);
                if (at + removed < model.size() &&
                    QChar::isLowSurrogate(model[at + removed].unicode()))
                    ++removed;
                const QString piece = rng() % 3 ? randomPiece(rng, 20) : QString();
                store.remove(at, removed);
                store.insert(at, piece);
                model.remove(at, removed).insert(at, piece);
                layout.edited(store, at, removed, piece.size());
            } else if (op == 7 && !layout.rewrapping()) {
                layout.setWidth(layout.width() + int(rng() % 41) - 20);
            }
            // A new width goes on in small steps between the other changes.
            layout.rewrap(store, 500);
            if (step % 10 == 0) {
                while (layout.rewrapping())
                    layout.rewrap(store, 500);
                layout.update(store);
                WrapLayout fresh;
                fresh.setWidths(&appWidths());
                fresh.setWidth(layout.width());
                fresh.update(store);
                ASSERT_EQ(rowLengths(layout), rowLengths(fresh)) << pixels << " step " << step;
                ASSERT_EQ(layout.rows().total(), store.size());
            }
        }
        EXPECT_EQ(store.text(), model);
    }
}

TEST(RowIndexTest, FindsRowsAcrossGroupsAfterSplices) {
    RowIndex index;
    std::vector<int> model;
    std::mt19937 rng(3);
    for (int i = 0; i < 1000; ++i) {
        model.push_back(int(rng() % 90) + 1);
        index.append(model.back());
    }
    for (int round = 0; round < 50; ++round) {
        const qint64 first = rng() % model.size();
        const qint64 count = std::min<qint64>(qint64(model.size()) - first, rng() % 300);
        // Every third round keeps the number of rows.
        std::vector<std::uint16_t> lengths(round % 3 == 0 ? std::size_t(count) : rng() % 300);
        for (auto &l : lengths)
            l = std::uint16_t(rng() % 90 + 1);
        index.replace(first, count, lengths);
        model.erase(model.begin() + first, model.begin() + first + count);
        model.insert(model.begin() + first, lengths.begin(), lengths.end());

        qint64 start = 0;
        ASSERT_EQ(index.count(), qint64(model.size()));
        for (qint64 r = 0; r < qint64(model.size()); ++r) {
            ASSERT_EQ(index.start(r), start) << round << ' ' << r;
            ASSERT_EQ(index.rowAt(start), r);
            ASSERT_EQ(index.rowAt(start + model[std::size_t(r)] - 1), r);
            start += model[std::size_t(r)];
        }
        ASSERT_EQ(index.total(), start);
    }
}
